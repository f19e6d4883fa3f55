#pragma once
// YAML for the configuration and state files: an exact scalar writer (our files are written by
// hand, byte for byte) and a thin reading layer over libfyaml that turns its nodes into values
// with positioned error texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct fy_document;
struct fy_node;

namespace gatewright::base::yaml {

// Appends `value` as the scalar of a block mapping entry or block sequence entry, followed by a
// newline. The style is plain when a reader would take the text back as the same string, single-
// quoted when only indicators or surrounding spaces are in the way, double-quoted for text that
// would read as a number, boolean, null or timestamp or that holds control or non-printable
// characters, and a literal block for multi-line text. `owner_column` is the column of the entry's
// key or dash, `content_column` where the lines of a literal block start (greater than it).
// Invalid UTF-8 sequences are written as U+FFFD: the files only ever hold valid UTF-8.
void AppendScalar(std::string& out, std::string_view value, int owner_column, int content_column);

// Whether a plain scalar with this text would be read by a YAML 1.1 or 1.2 reader as something
// other than a string (null, boolean, integer, float, timestamp, sexagesimal number).
bool ResolvesToNonString(std::string_view text);

// A node of a parsed document; valid while its Document lives. A default Node is an absent value.
class Node {
 public:
  Node() = default;
  // Follows an alias to the node it names (an unknown anchor gives an absent value). `input` is
  // the text the document was parsed from.
  Node(fy_node* node, const char* input);

  bool IsMapping() const;
  bool IsSequence() const;
  bool IsScalar() const;
  // An absent value, an empty plain scalar, or plain "~", "null", "Null", "NULL".
  bool IsNull() const;
  // A quoted or block scalar: its text is never a number, boolean or null.
  bool IsQuoted() const;
  // The text of a scalar node (aliases are followed); empty for other nodes.
  std::string_view Text() const;

  // Iterates a mapping's entries in document order: call with nullptr first. Returns false at the
  // end. Keys that are not scalars come back with an empty key text.
  bool NextPair(void** iter, std::string_view* key, Node* value) const;
  // The number of items of a sequence, 0 for other nodes.
  std::size_t ItemCount() const;
  // Iterates a sequence's items in document order: call with nullptr first.
  bool NextItem(void** iter, Node* item) const;

  // "line L, column C: message" at this node (or the bare message for an absent node).
  Error MakeError(std::string_view message) const;

  // Typed reads for record fields named `key`: a null keeps the zero value (empty text, 0,
  // false); a value of the wrong kind fails with a positioned message naming the key.
  Result<std::string> ReadString(std::string_view key) const;
  Result<std::int64_t> ReadInt(std::string_view key) const;
  Result<bool> ReadBool(std::string_view key) const;

  fy_node* raw() const { return node_; }

 private:
  enum class Kind : unsigned char { kAbsent, kScalar, kSequence, kMapping };
  // Looked up once: decoding asks each node several questions, and every libfyaml accessor is
  // an out-of-line call.
  fy_node* node_ = nullptr;
  const char* input_ = nullptr;
  Kind kind_ = Kind::kAbsent;
  bool plain_ = false;
};

// One parsed YAML document. Parsing is quiet: libfyaml's diagnostics become the error text
// ("line L, column C: message") instead of going to standard error.
class Document {
 public:
  // The first document of `text`, which must outlive the document. An empty stream (or only
  // comments) gives a document whose root is absent. Errors: the parser's first diagnostic.
  static Result<Document> Parse(std::string_view text);

  Node root() const;

 private:
  struct Free {
    void operator()(fy_document* doc) const;
  };
  std::unique_ptr<fy_document, Free> doc_;
  const char* input_ = nullptr;
};

}  // namespace gatewright::base::yaml
