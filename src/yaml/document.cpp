/*
 * Wraps libfyaml's document tree so record decoders can walk mappings and sequences and read typed
 * scalar values. Parse builds the tree with a quiet diagnostics object and keeps a pointer to the
 * input text. Each Node classifies its libfyaml node once, following aliases, and keeps that input
 * pointer so plain scalars can be read from the source. Typed reads treat null as the zero value
 * and turn a wrong kind into a message that MakeError places at the node's token.
 */
#include "yaml/document.h"

#include <libfyaml.h>

#include <string>

#include "base/text.h"
#include "yaml/parser_support.h"
#include "yaml/scalar.h"

namespace gatewright::yaml {

using base::Error;
using base::Fail;
using base::Quote;
using base::Result;

namespace {

// The text of a scalar node: plain text on one line straight from the input.
std::string_view ScalarText(fy_node* node, bool plain, const char* input) {
  std::string_view text;
  // Otherwise, and always for non-plain scalars, the library's scalar value is used; a null
  // pointer from it gives an empty view.
  if (plain && PlainSourceText(fy_node_get_scalar_token(node), input, &text)) return text;
  size_t length = 0;
  const char* scalar = fy_node_get_scalar(node, &length);
  return scalar == nullptr ? std::string_view() : std::string_view(scalar, length);
}

}  // namespace

Node::Node(fy_node* node, const char* input) : input_(input) {
  if (node == nullptr) return;
  fy_node_type type = fy_node_get_type(node);
  if (type == FYNT_SCALAR) {
    fy_node_style style = fy_node_get_style(node);
    if (style == FYNS_ALIAS) {
      *this = Node(fy_node_resolve_alias(node), input);
      return;
    }
    plain_ = style == FYNS_PLAIN;
    kind_ = Kind::kScalar;
  } else {
    // Anything that is not a scalar or a mapping is treated as a sequence.
    kind_ = type == FYNT_MAPPING ? Kind::kMapping : Kind::kSequence;
  }
  node_ = node;
}

bool Node::IsMapping() const { return kind_ == Kind::kMapping; }
bool Node::IsSequence() const { return kind_ == Kind::kSequence; }
bool Node::IsScalar() const { return kind_ == Kind::kScalar; }
bool Node::IsQuoted() const { return kind_ == Kind::kScalar && !plain_; }

bool Node::IsNull() const {
  if (kind_ == Kind::kAbsent) return true;
  // Only plain scalars can be null: a quoted "null" reads as the text null.
  return kind_ == Kind::kScalar && plain_ && IsNullText(Text());
}

std::string_view Node::Text() const {
  if (kind_ != Kind::kScalar) return {};
  return ScalarText(node_, plain_, input_);
}

bool Node::NextPair(void** iter, std::string_view* key, Node* value) const {
  if (kind_ != Kind::kMapping) return false;
  fy_node_pair* pair = fy_node_mapping_iterate(node_, iter);
  if (pair == nullptr) return false;
  *key = Node(fy_node_pair_key(pair), input_).Text();
  *value = Node(fy_node_pair_value(pair), input_);
  return true;
}

std::size_t Node::ItemCount() const {
  if (kind_ != Kind::kSequence) return 0;
  int count = fy_node_sequence_item_count(node_);
  // A negative count from the library is reported as 0.
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool Node::NextItem(void** iter, Node* item) const {
  if (kind_ != Kind::kSequence) return false;
  fy_node* next = fy_node_sequence_iterate(node_, iter);
  if (next == nullptr) return false;
  *item = Node(next, input_);
  return true;
}

Error Node::MakeError(std::string_view message) const {
  // Collections carry no token of their own here; their first token gives the place.
  fy_token* token = nullptr;
  if (node_ != nullptr) {
    token = fy_node_get_scalar_token(node_);
    if (token == nullptr) token = fy_node_get_tag_token(node_);
  }
  const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (mark == nullptr) return Error::New(std::string(message));
  return Error::New("line " + std::to_string(mark->line + 1) + ", column " +
                    std::to_string(mark->column + 1) + ": " + std::string(message));
}

namespace {

std::string Describe(const Node& node) {
  if (node.IsMapping()) return "a mapping";
  if (node.IsSequence()) return "a sequence";
  return Quote(node.Text());
}

}  // namespace

Result<std::string> Node::ReadString(std::string_view key) const {
  if (kind_ == Kind::kScalar) {
    // One text extraction serves both the null check and the value.
    std::string_view text = Text();
    return plain_ && IsNullText(text) ? std::string() : std::string(text);
  }
  // A mapping or sequence fails here, while an absent value falls through to empty text.
  if (kind_ != Kind::kAbsent) {
    return Fail(MakeError(std::string(key) + ": cannot read " + Describe(*this) + " as text"));
  }
  return std::string();
}

Result<std::int64_t> Node::ReadInt(std::string_view key) const {
  if (IsNull()) return std::int64_t{0};
  std::int64_t value;
  if (IsScalar() && !IsQuoted() && PlainInt(Text(), &value)) return value;
  // The word "quoted" is added so that a quoted number such as "22" is reported differently from a
  // plain word that is not a number.
  const std::string what = IsQuoted() ? "quoted " + Describe(*this) : Describe(*this);
  return Fail(MakeError(std::string(key) + ": cannot read " + what + " as an integer"));
}

Result<bool> Node::ReadBool(std::string_view key) const {
  if (IsNull()) return false;
  bool value;
  if (IsScalar() && !IsQuoted() && PlainBool(Text(), &value)) return value;
  const std::string what = IsQuoted() ? "quoted " + Describe(*this) : Describe(*this);
  return Fail(MakeError(std::string(key) + ": cannot read " + what + " as a boolean"));
}

void Document::Free::operator()(fy_document* doc) const { fy_document_destroy(doc); }

Node Document::root() const { return Node(doc_ ? fy_document_root(doc_.get()) : nullptr, input_); }

Result<Document> Document::Parse(std::string_view text) {
  std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(CreateQuietDiag(), fy_diag_destroy);
  if (!diag) return Fail("yaml: cannot create the diagnostics of the parser");
  // Errors are collected on the diagnostics object instead of printed, so the first one can be
  // read back below.
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  Document document;
  // Only the pointer is kept: nodes later read plain scalars from this text, so the text must
  // outlive the document.
  document.input_ = text.data();
  document.doc_.reset(fy_document_build_from_string(&cfg, text.data(), text.size()));
  if (document.doc_) return document;

  void* iter = nullptr;
  // Only the first collected diagnostic is reported, with its line and column as the parser gives
  // them.
  if (fy_diag_error* error = fy_diag_errors_iterate(diag.get(), &iter)) {
    return Fail("line " + std::to_string(error->line) + ", column " +
                std::to_string(error->column) + ": " + (error->msg ? error->msg : "syntax error"));
  }
  // No document at all (empty text, only comments): nothing to read.
  return document;
}

}  // namespace gatewright::yaml
