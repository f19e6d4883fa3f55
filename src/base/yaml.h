#pragma once
// YAML for the configuration and state files: an exact scalar writer (our files are written by
// hand, byte for byte) and a thin reading layer over libfyaml that turns its nodes into values
// with positioned error texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct fy_diag;
struct fy_document;
struct fy_event;
struct fy_node;
struct fy_parser;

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

// A forward-only reader over the parse events of the first document of a text, for decoders that
// fill records straight from the text without building a tree (several times cheaper than a
// Document on large files). It stands on one event at a time: a value is either a scalar, or a
// collection that is entered and walked entry by entry, or skipped whole.
//
// It only ever answers for plain, well-formed input: a syntax error, an alias, a key that is not a
// scalar, two keys of one mapping with the same text, or a value read as the wrong kind make it
// fail, and once failed every call returns false. It keeps no positions or messages: a decoder
// that fails here reads the text again through Document, which names the fault, and whose answer
// the reader's agrees with whenever the reader succeeds.
class EventReader {
 public:
  // `text` must outlive the reader.
  explicit EventReader(std::string_view text);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Moves onto the root value of the first document. False for an empty stream (no failure) or
  // on failure.
  bool Begin();
  // After the root value is consumed: whether the document ends cleanly there.
  bool End();
  bool failed() const { return failed_; }

  // The value the reader stands on.
  bool IsScalar() const { return kind_ == Kind::kScalar; }
  bool IsMapping() const { return kind_ == Kind::kMapping; }
  bool IsSequence() const { return kind_ == Kind::kSequence; }
  // An empty plain scalar, or plain "~", "null", "Null", "NULL".
  bool IsNull() const;
  // A scalar's text, valid until the reader moves on.
  std::string_view Text() const { return text_; }

  // Steps into the mapping or sequence the reader stands on; false (and failed) for other values.
  bool EnterMapping();
  bool EnterSequence();
  // Moves to the next entry of the innermost entered mapping: sets `key` (valid until the reader
  // moves on) and stands on the value. False after the mapping's end, which it consumes.
  bool NextEntry(std::string_view* key);
  // Stands on the next item of the innermost entered sequence; false after its end.
  bool NextItem();
  // Consumes the value the reader stands on, nested content included (its keys still checked).
  bool Skip();

  // Typed reads that consume a scalar value, with the meaning Node gives them: a null gives the
  // zero value; quoted text is never a number or boolean.
  bool ReadString(std::string& out);
  bool ReadInt(std::int64_t& out);
  bool ReadBool(bool& out);

 private:
  enum class Kind : unsigned char {
    kNone,
    kScalar,
    kSequence,
    kMapping,
    kSequenceEnd,
    kMappingEnd
  };
  bool Advance();
  bool Fail();

  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  fy_event* event_ = nullptr;
  std::string_view input_;
  std::string_view text_;
  Kind kind_ = Kind::kNone;
  bool plain_ = false;
  bool failed_ = false;
  bool document_ended_ = false;
  // The keys met so far in each entered mapping, innermost last; the lists are kept for reuse.
  std::vector<std::vector<std::string>> keys_;
  std::size_t depth_ = 0;
};

}  // namespace gatewright::base::yaml
