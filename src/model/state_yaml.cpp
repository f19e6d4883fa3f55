#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/time.h"
#include "model/state_yaml_internal.h"
#include "model/types.h"
#include "yaml/document.h"
#include "yaml/events.h"
#include "yaml/scalar.h"

namespace gatewright::model {
namespace {

using base::Result;
using base::Status;
using OptionalTime = std::optional<base::Timestamp>;

// ---------------------------------------------------------------------------------------------
// The records of the state file. Each is described once, here: its fields in file order, each with
// its YAML key, its member and whether an empty value (empty text, false, an absent time) is left
// out. The member's type says how the value is written and read: text as a scalar in the style it
// needs, integers in decimal, booleans as true/false, times in RFC 3339, lists as block sequences
// ("[]" when empty, never left out). The writer and both readers below work from these tables
// alone.

enum class Empty { kWritten, kLeftOut };

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  Empty empty;
};

template <class Record, class T>
constexpr Field<Record, T> F(std::string_view key, T Record::*member,
                             Empty empty = Empty::kWritten) {
  return {key, member, empty};
}

template <class Record>
struct Schema;

template <>
struct Schema<Service> {
  static constexpr auto fields = std::tuple{
      F("name", &Service::Name),
      F("port", &Service::Port),
      F("description", &Service::Description, Empty::kLeftOut),
  };
};

template <>
struct Schema<Host> {
  static constexpr auto fields = std::tuple{
      F("name", &Host::Name),
      F("address", &Host::Address),
      F("description", &Host::Description, Empty::kLeftOut),
      F("services", &Host::Services),
  };
};

template <>
struct Schema<ServiceRef> {
  static constexpr auto fields = std::tuple{
      F("host", &ServiceRef::Host),
      F("service", &ServiceRef::Service),
  };
};

template <>
struct Schema<Group> {
  static constexpr auto fields = std::tuple{
      F("name", &Group::Name),
      F("description", &Group::Description, Empty::kLeftOut),
      F("services", &Group::Services),
  };
};

template <>
struct Schema<User> {
  static constexpr auto fields = std::tuple{
      F("username", &User::Username),
      F("groups", &User::Groups),
      F("status", &User::Status),
      F("fingerprint", &User::Fingerprint),
      F("public_key", &User::PublicKey, Empty::kLeftOut),
      F("forwards_hash", &User::ForwardsHash, Empty::kLeftOut),
      F("comment", &User::Comment, Empty::kLeftOut),
      F("proxy_jump", &User::ProxyJump, Empty::kLeftOut),
      F("created_at", &User::CreatedAt, Empty::kLeftOut),
      F("locked_at", &User::LockedAt, Empty::kLeftOut),
  };
};

template <>
struct Schema<State> {
  static constexpr auto fields = std::tuple{
      F("hosts", &State::Hosts),
      F("groups", &State::Groups),
      F("users", &State::Users),
  };
};

template <class T>
concept Described = requires {
  Schema<T>::fields;
};

// Calls fn(field) for each field of the record, in file order.
template <class Record, class Fn>
void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, Schema<Record>::fields);
}

// Calls fn(field) for the record's field with that key; false when it has none.
template <class Record, class Fn>
bool WithField(std::string_view key, Fn&& fn) {
  return std::apply(
      [&](const auto&... field) { return ((field.key == key && (fn(field), true)) || ...); },
      Schema<Record>::fields);
}

// ---------------------------------------------------------------------------------------------
// Writing. Top-level keys stand at column 0. A list's dashes stand on the next multiple of four
// past its key's column and an entry's keys two past its dash (dashes at 4 and keys at 6, nested
// dashes at 8 and keys at 10); the entry's first key follows its "- " on the same line. A literal
// block starts on the next multiple of four past its key (two past a dash).

constexpr int NextIndent(int column) { return (column + 4) / 4 * 4; }

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  template <Described Record>
  void WriteRecord(const Record& record, int column) {
    ForEachField<Record>(
        [&](const auto& field) { Write(column, field.key, record.*field.member, field.empty); });
  }

 private:
  void Key(int column, std::string_view key) {
    if (after_dash_) {
      after_dash_ = false;
    } else {
      out_.append(static_cast<std::size_t>(column), ' ');
    }
    out_.append(key);
    out_ += ':';
  }

  void Write(int column, std::string_view key, const std::string& value, Empty empty) {
    if (empty == Empty::kLeftOut && value.empty()) return;
    Key(column, key);
    out_ += ' ';
    yaml::AppendScalar(out_, value, column, NextIndent(column));
  }

  void Write(int column, std::string_view key, std::int64_t value, Empty) {
    Key(column, key);
    out_ += ' ';
    out_ += std::to_string(value);
    out_ += '\n';
  }

  void Write(int column, std::string_view key, bool value, Empty empty) {
    if (empty == Empty::kLeftOut && !value) return;
    Key(column, key);
    out_ += value ? " true\n" : " false\n";
  }

  // An absent time has no text to write, so it is always left out.
  void Write(int column, std::string_view key, const OptionalTime& value, Empty) {
    if (!value) return;
    Key(column, key);
    out_ += ' ';
    out_ += base::FormatRFC3339Nano(*value);
    out_ += '\n';
  }

  template <class T>
  void Write(int column, std::string_view key, const std::vector<T>& items, Empty) {
    Key(column, key);
    if (items.empty()) {
      out_ += " []\n";
      return;
    }
    out_ += '\n';
    const int dash = NextIndent(column);
    for (const T& item : items) {
      out_.append(static_cast<std::size_t>(dash), ' ');
      out_ += "- ";
      WriteItem(item, dash);
    }
  }

  void WriteItem(const std::string& item, int dash) {
    yaml::AppendScalar(out_, item, dash, dash + 2);
  }

  template <Described Record>
  void WriteItem(const Record& item, int dash) {
    after_dash_ = true;
    WriteRecord(item, dash + 2);
  }

  std::string& out_;
  // The next key follows a "- " already written.
  bool after_dash_ = false;
};

// ---------------------------------------------------------------------------------------------
// Reading through the document tree: any document that fits the records. Keys may come in any
// order, unknown keys are skipped, missing or null values leave the field empty. Errors name the
// key, and the list key for the entries of a list ("state" for the document itself).

Status NotA(const yaml::Node& node, std::string_view key, std::string_view what) {
  return base::Fail(node.MakeError(std::string(key) + ": expected " + std::string(what)));
}

struct TreeReader {
  static Status Read(const yaml::Node& node, std::string_view key, std::string& out) {
    GW_TRY_ASSIGN(out, node.ReadString(key));
    return base::Ok();
  }

  static Status Read(const yaml::Node& node, std::string_view key, std::int64_t& out) {
    GW_TRY_ASSIGN(out, node.ReadInt(key));
    return base::Ok();
  }

  static Status Read(const yaml::Node& node, std::string_view key, bool& out) {
    GW_TRY_ASSIGN(out, node.ReadBool(key));
    return base::Ok();
  }

  static Status Read(const yaml::Node& node, std::string_view key, OptionalTime& out) {
    out.reset();
    if (node.IsNull()) return base::Ok();
    GW_TRY_ASSIGN(std::string text, node.ReadString(key));
    auto parsed = base::ParseRFC3339(text);
    if (!parsed) return base::Fail(node.MakeError(std::string(key) + ": " + parsed.error().text()));
    out = *parsed;
    return base::Ok();
  }

  template <class T>
  static Status Read(const yaml::Node& node, std::string_view key, std::vector<T>& out) {
    out.clear();
    if (node.IsNull()) return base::Ok();
    if (!node.IsSequence()) return NotA(node, key, "a sequence");
    out.reserve(node.ItemCount());
    void* iter = nullptr;
    yaml::Node item;
    while (node.NextItem(&iter, &item)) {
      out.emplace_back();
      GW_TRY(Read(item, key, out.back()));
    }
    return base::Ok();
  }

  template <Described Record>
  static Status Read(const yaml::Node& node, std::string_view key, Record& out) {
    if (node.IsNull()) return base::Ok();
    if (!node.IsMapping()) return NotA(node, key, "a mapping");
    void* iter = nullptr;
    std::string_view entry_key;
    yaml::Node value;
    while (node.NextPair(&iter, &entry_key, &value)) {
      Status status = base::Ok();
      WithField<Record>(entry_key, [&](const auto& field) {
        status = Read(value, field.key, out.*field.member);
      });
      GW_TRY(status);
    }
    return base::Ok();
  }
};

// ---------------------------------------------------------------------------------------------
// The same reading straight from the parse events, with no tree. It gives up (false) on anything
// it does not read exactly as the tree reader does, errors included; DecodeState then reads the
// text again through the tree, which also names the fault.

class EventDecoder {
 public:
  explicit EventDecoder(yaml::EventReader& reader) : r_(reader) {}

  bool Read(std::string& out) { return r_.ReadString(out); }
  bool Read(std::int64_t& out) { return r_.ReadInt(out); }
  bool Read(bool& out) { return r_.ReadBool(out); }

  bool Read(OptionalTime& out) {
    out.reset();
    if (r_.IsNull()) return r_.Skip();
    if (!r_.IsScalar()) return false;
    auto parsed = base::ParseRFC3339(r_.Text());
    if (!parsed) return false;
    out = *parsed;
    return r_.Skip();
  }

  template <class T>
  bool Read(std::vector<T>& out) {
    out.clear();
    if (r_.IsNull()) return r_.Skip();
    if (!r_.EnterSequence()) return false;
    while (r_.NextItem()) {
      out.emplace_back();
      if (!Read(out.back())) return false;
    }
    return !r_.failed();
  }

  template <Described Record>
  bool Read(Record& out) {
    if (r_.IsNull()) return r_.Skip();
    if (!r_.EnterMapping()) return false;
    std::string_view key;
    while (r_.NextEntry(&key)) {
      bool ok = true;
      if (!WithField<Record>(key, [&](const auto& field) { ok = Read(out.*field.member); })) {
        ok = r_.Skip();
      }
      if (!ok) return false;
    }
    return !r_.failed();
  }

 private:
  yaml::EventReader& r_;
};

}  // namespace

std::string EncodeState(const State& state) {
  std::string out;
  std::size_t estimate = 64;
  for (const Host& h : state.Hosts) estimate += 96 + h.Services.size() * 96;
  for (const Group& g : state.Groups) estimate += 64 + g.Services.size() * 64;
  for (const User& u : state.Users) estimate += 512 + u.Groups.size() * 32;
  out.reserve(estimate);
  Writer(out).WriteRecord(state, 0);
  return out;
}

Result<State> DecodeStateFromDocument(std::string_view text) {
  GW_TRY_ASSIGN(yaml::Document doc, yaml::Document::Parse(text));
  State state;
  GW_TRY(TreeReader::Read(doc.root(), "state", state));
  return state;
}

bool DecodeStateFromEvents(std::string_view text, State& state) {
  yaml::EventReader reader(text);
  if (!reader.Begin()) return !reader.failed();
  return EventDecoder(reader).Read(state) && reader.End();
}

Result<State> DecodeState(std::string_view text) {
  State state;
  if (DecodeStateFromEvents(text, state)) return state;
  return DecodeStateFromDocument(text);
}

}  // namespace gatewright::model
