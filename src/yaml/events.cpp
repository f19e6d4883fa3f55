/*
 * Drives a libfyaml parser one event at a time and turns each event into the reader's own kind,
 * text and plain flag, which every query and typed read consults. Begin must run first; it steps
 * past the stream and document starts onto the root value. After that, each read, Skip and
 * NextEntry consumes through Advance, so the reader stands on the event after the last value
 * taken. Entered mappings keep a list of key texts per depth for duplicate checks, and any failure
 * sets a sticky flag that later calls return false on.
 */
#include "yaml/events.h"

#include <libfyaml.h>

#include <string>

#include "yaml/parser_support.h"
#include "yaml/scalar.h"

namespace gatewright::yaml {

// A failure here only sets failed_, so the first Advance, and with it Begin, returns false instead
// of the constructor reporting anything.
EventReader::EventReader(std::string_view text) : input_(text) {
  diag_ = CreateQuietDiag();
  if (diag_ == nullptr) {
    failed_ = true;
    return;
  }
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  if (parser_ == nullptr || fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
    failed_ = true;
  }
}

// The event belongs to the parser, so it is freed before the parser is destroyed, and the
// diagnostics last.
EventReader::~EventReader() {
  if (event_ != nullptr) fy_parser_event_free(parser_, event_);
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  if (diag_ != nullptr) fy_diag_destroy(diag_);
}

bool EventReader::Fail() {
  failed_ = true;
  kind_ = Kind::kNone;
  return false;
}

bool EventReader::Advance() {
  if (failed_) return false;
  // Freeing the previous event ends any text taken from its token, which is why Text() is only
  // good until the next move.
  if (event_ != nullptr) fy_parser_event_free(parser_, event_);
  event_ = fy_parser_parse(parser_);
  if (event_ == nullptr) return Fail();
  text_ = {};
  plain_ = false;
  switch (event_->type) {
    case FYET_SCALAR: {
      kind_ = Kind::kScalar;
      fy_token* token = event_->scalar.value;
      if (token == nullptr) {  // an empty value
        plain_ = true;
        break;
      }
      // plain_ decides whether IsNull and the typed reads may interpret the text; quoted scalars
      // stay strings.
      plain_ = fy_token_scalar_style(token) == FYSS_PLAIN;
      // As in Node: a plain scalar on one line is its source text exactly.
      if (plain_ && PlainSourceText(token, input_.data(), &text_)) break;
      // The general extraction covers quoted scalars and plain ones that span lines.
      size_t length = 0;
      const char* text = fy_token_get_text(token, &length);
      if (text != nullptr) text_ = std::string_view(text, length);
      break;
    }
    case FYET_SEQUENCE_START:
      kind_ = Kind::kSequence;
      break;
    case FYET_MAPPING_START:
      kind_ = Kind::kMapping;
      break;
    case FYET_SEQUENCE_END:
      kind_ = Kind::kSequenceEnd;
      break;
    case FYET_MAPPING_END:
      kind_ = Kind::kMappingEnd;
      break;
    case FYET_ALIAS:
      // Following it would need the anchored value kept around; Document does that.
      return Fail();
    // Stream and document starts and ends land here as kNone; Begin and End inspect event_->type
    // for them directly.
    default:
      kind_ = Kind::kNone;
      break;
  }
  return true;
}

bool EventReader::Begin() {
  // Example: for "a: 1" the events run stream start, document start, mapping start, so after three
  // Advance calls kind_ is kMapping.
  if (!Advance() || event_->type != FYET_STREAM_START || !Advance()) return Fail();
  // An empty stream returns false without setting failed_, so callers tell it apart from an error
  // through failed().
  if (event_->type == FYET_STREAM_END) return false;
  if (event_->type != FYET_DOCUMENT_START || !Advance()) return Fail();
  if (kind_ != Kind::kScalar && kind_ != Kind::kSequence && kind_ != Kind::kMapping) return Fail();
  return true;
}

bool EventReader::End() {
  // Consuming the root value has already moved onto the next event.
  if (failed_ || event_->type != FYET_DOCUMENT_END) return Fail();
  return true;
}

bool EventReader::IsNull() const { return kind_ == Kind::kScalar && plain_ && IsNullText(text_); }

bool EventReader::EnterMapping() {
  if (kind_ != Kind::kMapping) return Fail();
  // keys_ only grows; a list left at a depth is cleared and reused when a later mapping is entered
  // at that depth.
  if (keys_.size() == depth_) keys_.emplace_back();
  keys_[depth_++].clear();
  return Advance();
}

bool EventReader::EnterSequence() {
  if (kind_ != Kind::kSequence) return Fail();
  return Advance();
}

bool EventReader::NextEntry(std::string_view* key) {
  if (failed_) return false;
  if (kind_ == Kind::kMappingEnd) {
    // Leaving the mapping drops its depth before stepping past the end event.
    --depth_;
    Advance();
    return false;
  }
  if (kind_ != Kind::kScalar) return Fail();
  // Two keys with the same text are a duplicate to Document whatever their styles.
  std::vector<std::string>& seen = keys_[depth_ - 1];
  // A linear search, so a mapping with n keys costs about n²/2 comparisons.
  for (const std::string& other : seen) {
    if (other == text_) return Fail();
  }
  // The key is copied because the Advance below may free the token its text came from.
  seen.emplace_back(text_);
  *key = seen.back();
  return Advance();
}

bool EventReader::NextItem() {
  if (failed_) return false;
  if (kind_ == Kind::kSequenceEnd) {
    Advance();
    return false;
  }
  // Nothing is consumed for an item; the caller's read or Skip of the value does that.
  return true;
}

// Recurses through nested collections, and keys of skipped mappings are still checked for
// duplicates.
bool EventReader::Skip() {
  switch (kind_) {
    case Kind::kScalar:
      return Advance();
    case Kind::kMapping: {
      if (!EnterMapping()) return false;
      std::string_view key;
      while (NextEntry(&key)) {
        if (!Skip()) return false;
      }
      // NextEntry returns false both at the mapping's end and on failure, so failed_ tells the two
      // apart.
      return !failed_;
    }
    case Kind::kSequence:
      if (!EnterSequence()) return false;
      while (NextItem()) {
        if (!Skip()) return false;
      }
      return !failed_;
    default:
      return Fail();
  }
}

// Quoted text that spells null is kept as written; only a plain null gives the empty string.
bool EventReader::ReadString(std::string& out) {
  if (kind_ != Kind::kScalar) return Fail();
  if (IsNull()) {
    out.clear();
  } else {
    out.assign(text_);
  }
  return Advance();
}

bool EventReader::ReadInt(std::int64_t& out) {
  // IsNull already requires a scalar, so it may be tested before the kind; a quoted "12" fails
  // here because plain_ is false.
  if (IsNull()) {
    out = 0;
  } else if (kind_ != Kind::kScalar || !plain_ || !PlainInt(text_, &out)) {
    return Fail();
  }
  return Advance();
}

bool EventReader::ReadBool(bool& out) {
  if (IsNull()) {
    out = false;
  } else if (kind_ != Kind::kScalar || !plain_ || !PlainBool(text_, &out)) {
    return Fail();
  }
  return Advance();
}

}  // namespace gatewright::yaml
