/*
 * Looks up hosts, groups and users by exact name and checks the name rules for catalog entries and
 * login names. Each lookup is a linear search for the first record whose member equals the name,
 * and the const overloads reuse the non-const ones. Both name checks accept ASCII characters only.
 */
#include "model/types.h"

#include <algorithm>

#include "base/text.h"

namespace gatewright::model {
namespace {

template <class T, class Key>
T* FindFirst(std::vector<T>& list, Key key, const std::string& name) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const T& item) { return item.*key == name; });
  // The pointer points into the vector and is invalidated by any reallocation or erase made after
  // it is returned.
  return it == list.end() ? nullptr : &*it;
}

bool IsAsciiAlnum(char c) {
  // Only ASCII ranges pass: bytes of other encodings, including those that read as negative chars,
  // fail.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

User* State::FindUser(const std::string& username) {
  return FindFirst(Users, &User::Username, username);
}
const User* State::FindUser(const std::string& username) const {
  // The lookup writes nothing, so the const overload shares it and returns the result as const.
  return const_cast<State*>(this)->FindUser(username);
}
Host* State::FindHost(const std::string& name) { return FindFirst(Hosts, &Host::Name, name); }
const Host* State::FindHost(const std::string& name) const {
  return const_cast<State*>(this)->FindHost(name);
}
Group* State::FindGroup(const std::string& name) { return FindFirst(Groups, &Group::Name, name); }
const Group* State::FindGroup(const std::string& name) const {
  return const_cast<State*>(this)->FindGroup(name);
}

// ^[A-Za-z0-9][A-Za-z0-9._-]*$, checked by hand: the rule is fixed and needs no regex engine.
bool ValidName(const std::string& s) {
  if (s.empty() || !IsAsciiAlnum(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

base::Status ValidUsername(std::string_view username) {
  auto refuse = [&] {
    return base::Fail("invalid user name " + base::Quote(username) +
                      ": a user name has 1 to 32 letters, digits, \".\", \"_\" or \"-\", does "
                      "not start with \"-\" or \".\" and is not all digits");
  };
  // size counts bytes: a 32-character name passes and a 33-character one is refused.
  if (username.empty() || username.size() > 32) return refuse();
  if (username[0] == '-' || username[0] == '.') return refuse();
  bool allDigits = true;
  for (char c : username) {
    if (!IsAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return refuse();
    // Stays true only while every character is a digit: "1234" is refused, "1234a" passes.
    allDigits = allDigits && c >= '0' && c <= '9';
  }
  // An all-digit name would be taken for a uid by chown, ps and the account tools.
  if (allDigits) return refuse();
  return base::Ok();
}

}  // namespace gatewright::model
