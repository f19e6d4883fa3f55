#pragma once
// Reading a YAML text straight from libfyaml's parse events, with no tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct fy_diag;
struct fy_event;
struct fy_parser;

namespace gatewright::yaml {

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

}  // namespace gatewright::yaml
