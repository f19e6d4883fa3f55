#include <string>
#include <string_view>

#include "base/time.h"
#include "base/yaml.h"
#include "model/types.h"

namespace gatewright::model {
namespace {

namespace yaml = base::yaml;

// ---------------------------------------------------------------------------------------------
// Writing. The layout is fixed by the records: top-level keys at column 0, their sequences'
// dashes at column 4 with the entries' keys at column 6, nested sequences' dashes at column 8
// with their keys at column 10. A literal block starts on the next multiple of four past its key
// (two past a dash).

void Key(std::string& out, int column, std::string_view key) {
  out.append(static_cast<std::size_t>(column), ' ');
  out.append(key);
  out += ':';
}

void Text(std::string& out, int column, std::string_view key, std::string_view value) {
  Key(out, column, key);
  out += ' ';
  yaml::AppendScalar(out, value, column, (column + 4) / 4 * 4);
}

void OptionalText(std::string& out, int column, std::string_view key, std::string_view value) {
  if (!value.empty()) Text(out, column, key, value);
}

void Integer(std::string& out, int column, std::string_view key, std::int64_t value) {
  Key(out, column, key);
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

void Time(std::string& out, int column, std::string_view key, const base::Timestamp& t) {
  Key(out, column, key);
  out += ' ';
  out += base::FormatRFC3339Nano(t);
  out += '\n';
}

// "key: []" for an empty list, else "key:" and one "- " entry per element at `dash_column`.
template <class T, class WriteEntry>
void List(std::string& out, int column, std::string_view key, const std::vector<T>& items,
          int dash_column, WriteEntry write_entry) {
  Key(out, column, key);
  if (items.empty()) {
    out += " []\n";
    return;
  }
  out += '\n';
  for (const T& item : items) {
    out.append(static_cast<std::size_t>(dash_column), ' ');
    out += "- ";
    write_entry(item);
  }
}

}  // namespace

std::string EncodeState(const State& state) {
  std::string out;
  std::size_t estimate = 64;
  for (const Host& h : state.Hosts) estimate += 96 + h.Services.size() * 96;
  for (const Group& g : state.Groups) estimate += 64 + g.Services.size() * 64;
  for (const User& u : state.Users) estimate += 512 + u.Groups.size() * 32;
  out.reserve(estimate);

  // A value right after "- " belongs to the entry's first key; its own column is the dash's + 2.
  auto first = [&](int key_column, std::string_view key, std::string_view value) {
    out.append(key);
    out += ": ";
    yaml::AppendScalar(out, value, key_column, (key_column + 4) / 4 * 4);
  };

  List(out, 0, "hosts", state.Hosts, 4, [&](const Host& h) {
    first(6, "name", h.Name);
    Text(out, 6, "address", h.Address);
    OptionalText(out, 6, "description", h.Description);
    List(out, 6, "services", h.Services, 8, [&](const Service& s) {
      first(10, "name", s.Name);
      Integer(out, 10, "port", s.Port);
      OptionalText(out, 10, "description", s.Description);
    });
  });
  List(out, 0, "groups", state.Groups, 4, [&](const Group& g) {
    first(6, "name", g.Name);
    OptionalText(out, 6, "description", g.Description);
    List(out, 6, "services", g.Services, 8, [&](const ServiceRef& r) {
      first(10, "host", r.Host);
      Text(out, 10, "service", r.Service);
    });
  });
  List(out, 0, "users", state.Users, 4, [&](const User& u) {
    first(6, "username", u.Username);
    List(out, 6, "groups", u.Groups, 8,
         [&](const std::string& g) { yaml::AppendScalar(out, g, 8, 10); });
    Text(out, 6, "status", u.Status);
    Text(out, 6, "fingerprint", u.Fingerprint);
    OptionalText(out, 6, "public_key", u.PublicKey);
    OptionalText(out, 6, "forwards_hash", u.ForwardsHash);
    OptionalText(out, 6, "comment", u.Comment);
    if (u.ProxyJump) out += "      proxy_jump: true\n";
    Time(out, 6, "created_at", u.CreatedAt);
    if (u.LockedAt) Time(out, 6, "locked_at", *u.LockedAt);
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading: any document that fits the records. Keys may come in any order, unknown keys are
// skipped, missing or null values leave the field empty.

namespace {

using base::Result;
using base::Status;

Status ReadTime(const yaml::Node& node, std::string_view key, base::Timestamp& out) {
  GW_TRY_ASSIGN(std::string text, node.ReadString(key));
  auto parsed = base::ParseRFC3339(text);
  if (!parsed) return base::Fail(node.MakeError(std::string(key) + ": " + parsed.error().text()));
  out = *parsed;
  return base::Ok();
}

Status NotA(const yaml::Node& node, std::string_view key, std::string_view what) {
  return base::Fail(node.MakeError(std::string(key) + ": expected " + std::string(what)));
}

// Calls read(item, out_element) for each item of a sequence (null: an empty list).
template <class T, class ReadItem>
Status ReadList(const yaml::Node& node, std::string_view key, std::vector<T>& out,
                ReadItem read_item) {
  out.clear();
  if (node.IsNull()) return base::Ok();
  if (!node.IsSequence()) return NotA(node, key, "a sequence");
  out.reserve(node.ItemCount());
  void* iter = nullptr;
  yaml::Node item;
  while (node.NextItem(&iter, &item)) {
    out.emplace_back();
    GW_TRY(read_item(item, out.back()));
  }
  return base::Ok();
}

// Calls read_field(key, value) for each entry of a mapping (null: no entries).
template <class ReadField>
Status ReadMapping(const yaml::Node& node, std::string_view what, ReadField read_field) {
  if (node.IsNull()) return base::Ok();
  if (!node.IsMapping()) return NotA(node, what, "a mapping");
  void* iter = nullptr;
  std::string_view key;
  yaml::Node value;
  while (node.NextPair(&iter, &key, &value)) GW_TRY(read_field(key, value));
  return base::Ok();
}

#define GW_READ_INTO(field, expr) \
  do {                            \
    GW_TRY_ASSIGN(field, expr);   \
    return base::Ok();            \
  } while (0)

Status ReadService(const yaml::Node& node, Service& s) {
  return ReadMapping(node, "services", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "name") GW_READ_INTO(s.Name, v.ReadString(key));
    if (key == "port") GW_READ_INTO(s.Port, v.ReadInt(key));
    if (key == "description") GW_READ_INTO(s.Description, v.ReadString(key));
    return base::Ok();
  });
}

Status ReadHost(const yaml::Node& node, Host& h) {
  return ReadMapping(node, "hosts", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "name") GW_READ_INTO(h.Name, v.ReadString(key));
    if (key == "address") GW_READ_INTO(h.Address, v.ReadString(key));
    if (key == "description") GW_READ_INTO(h.Description, v.ReadString(key));
    if (key == "services") return ReadList(v, key, h.Services, ReadService);
    return base::Ok();
  });
}

Status ReadServiceRef(const yaml::Node& node, ServiceRef& r) {
  return ReadMapping(node, "services", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "host") GW_READ_INTO(r.Host, v.ReadString(key));
    if (key == "service") GW_READ_INTO(r.Service, v.ReadString(key));
    return base::Ok();
  });
}

Status ReadGroup(const yaml::Node& node, Group& g) {
  return ReadMapping(node, "groups", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "name") GW_READ_INTO(g.Name, v.ReadString(key));
    if (key == "description") GW_READ_INTO(g.Description, v.ReadString(key));
    if (key == "services") return ReadList(v, key, g.Services, ReadServiceRef);
    return base::Ok();
  });
}

Status ReadUser(const yaml::Node& node, User& u) {
  return ReadMapping(node, "users", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "username") GW_READ_INTO(u.Username, v.ReadString(key));
    if (key == "groups") {
      return ReadList(v, key, u.Groups, [](const yaml::Node& item, std::string& name) -> Status {
        GW_READ_INTO(name, item.ReadString("groups"));
      });
    }
    if (key == "status") GW_READ_INTO(u.Status, v.ReadString(key));
    if (key == "fingerprint") GW_READ_INTO(u.Fingerprint, v.ReadString(key));
    if (key == "public_key") GW_READ_INTO(u.PublicKey, v.ReadString(key));
    if (key == "forwards_hash") GW_READ_INTO(u.ForwardsHash, v.ReadString(key));
    if (key == "comment") GW_READ_INTO(u.Comment, v.ReadString(key));
    if (key == "proxy_jump") GW_READ_INTO(u.ProxyJump, v.ReadBool(key));
    if (key == "created_at") {
      if (v.IsNull()) return base::Ok();
      return ReadTime(v, key, u.CreatedAt);
    }
    if (key == "locked_at") {
      if (v.IsNull()) {
        u.LockedAt.reset();
        return base::Ok();
      }
      base::Timestamp t;
      GW_TRY(ReadTime(v, key, t));
      u.LockedAt = t;
    }
    return base::Ok();
  });
}

#undef GW_READ_INTO

Result<State> DecodeWithDocument(std::string_view text) {
  GW_TRY_ASSIGN(yaml::Document doc, yaml::Document::Parse(text));
  State state;
  GW_TRY(ReadMapping(doc.root(), "state", [&](std::string_view key, const yaml::Node& v) -> Status {
    if (key == "hosts") return ReadList(v, key, state.Hosts, ReadHost);
    if (key == "groups") return ReadList(v, key, state.Groups, ReadGroup);
    if (key == "users") return ReadList(v, key, state.Users, ReadUser);
    return base::Ok();
  }));
  return state;
}

// ---------------------------------------------------------------------------------------------
// The same reading straight from the parse events, with no tree. It gives up (false) on anything
// it does not read exactly as the tree reader above does, errors included; the caller then reads
// the text again through the tree, which also names the fault.

// Calls read_item() for each item of a sequence value (null: an empty list).
template <class T, class ReadItem>
bool ReadEventList(yaml::EventReader& r, std::vector<T>& out, ReadItem read_item) {
  out.clear();
  if (r.IsNull()) return r.Skip();
  if (!r.EnterSequence()) return false;
  while (r.NextItem()) {
    out.emplace_back();
    if (!read_item(r, out.back())) return false;
  }
  return !r.failed();
}

// Calls read_field(key) for each entry of a mapping value (null: no entries); read_field consumes
// the entry's value, or returns false.
template <class ReadField>
bool ReadEventMapping(yaml::EventReader& r, ReadField read_field) {
  if (r.IsNull()) return r.Skip();
  if (!r.EnterMapping()) return false;
  std::string_view key;
  while (r.NextEntry(&key)) {
    if (!read_field(key)) return false;
  }
  return !r.failed();
}

bool ReadEventTime(yaml::EventReader& r, base::Timestamp& out) {
  if (!r.IsScalar()) return false;
  auto parsed = base::ParseRFC3339(r.Text());
  if (!parsed) return false;
  out = *parsed;
  return r.Skip();
}

bool ReadEventService(yaml::EventReader& r, Service& s) {
  return ReadEventMapping(r, [&](std::string_view key) {
    if (key == "name") return r.ReadString(s.Name);
    if (key == "port") return r.ReadInt(s.Port);
    if (key == "description") return r.ReadString(s.Description);
    return r.Skip();
  });
}

bool ReadEventHost(yaml::EventReader& r, Host& h) {
  return ReadEventMapping(r, [&](std::string_view key) {
    if (key == "name") return r.ReadString(h.Name);
    if (key == "address") return r.ReadString(h.Address);
    if (key == "description") return r.ReadString(h.Description);
    if (key == "services") return ReadEventList(r, h.Services, ReadEventService);
    return r.Skip();
  });
}

bool ReadEventServiceRef(yaml::EventReader& r, ServiceRef& ref) {
  return ReadEventMapping(r, [&](std::string_view key) {
    if (key == "host") return r.ReadString(ref.Host);
    if (key == "service") return r.ReadString(ref.Service);
    return r.Skip();
  });
}

bool ReadEventGroup(yaml::EventReader& r, Group& g) {
  return ReadEventMapping(r, [&](std::string_view key) {
    if (key == "name") return r.ReadString(g.Name);
    if (key == "description") return r.ReadString(g.Description);
    if (key == "services") return ReadEventList(r, g.Services, ReadEventServiceRef);
    return r.Skip();
  });
}

bool ReadEventUser(yaml::EventReader& r, User& u) {
  return ReadEventMapping(r, [&](std::string_view key) {
    if (key == "username") return r.ReadString(u.Username);
    if (key == "groups") {
      return ReadEventList(r, u.Groups, [](yaml::EventReader& item, std::string& name) {
        return item.ReadString(name);
      });
    }
    if (key == "status") return r.ReadString(u.Status);
    if (key == "fingerprint") return r.ReadString(u.Fingerprint);
    if (key == "public_key") return r.ReadString(u.PublicKey);
    if (key == "forwards_hash") return r.ReadString(u.ForwardsHash);
    if (key == "comment") return r.ReadString(u.Comment);
    if (key == "proxy_jump") return r.ReadBool(u.ProxyJump);
    if (key == "created_at") return r.IsNull() ? r.Skip() : ReadEventTime(r, u.CreatedAt);
    if (key == "locked_at") {
      if (r.IsNull()) {
        u.LockedAt.reset();
        return r.Skip();
      }
      return ReadEventTime(r, u.LockedAt.emplace());
    }
    return r.Skip();
  });
}

bool DecodeWithEvents(std::string_view text, State& state) {
  yaml::EventReader r(text);
  if (!r.Begin()) return !r.failed();
  return ReadEventMapping(r,
                          [&](std::string_view key) {
                            if (key == "hosts") return ReadEventList(r, state.Hosts, ReadEventHost);
                            if (key == "groups") {
                              return ReadEventList(r, state.Groups, ReadEventGroup);
                            }
                            if (key == "users") return ReadEventList(r, state.Users, ReadEventUser);
                            return r.Skip();
                          }) &&
         r.End();
}

}  // namespace

base::Result<State> DecodeState(std::string_view text) {
  State state;
  if (DecodeWithEvents(text, state)) return state;
  return DecodeWithDocument(text);
}

}  // namespace gatewright::model
