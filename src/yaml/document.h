#pragma once
// Reading a YAML document through libfyaml's document tree: nodes that turn into values, with
// positioned error texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct fy_document;
struct fy_node;

namespace gatewright::yaml {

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
  base::Error MakeError(std::string_view message) const;

  // Typed reads for record fields named `key`: a null keeps the zero value (empty text, 0,
  // false); a value of the wrong kind fails with a positioned message naming the key.
  base::Result<std::string> ReadString(std::string_view key) const;
  base::Result<std::int64_t> ReadInt(std::string_view key) const;
  base::Result<bool> ReadBool(std::string_view key) const;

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
  static base::Result<Document> Parse(std::string_view text);

  Node root() const;

 private:
  struct Free {
    void operator()(fy_document* doc) const;
  };
  std::unique_ptr<fy_document, Free> doc_;
  const char* input_ = nullptr;
};

}  // namespace gatewright::yaml
