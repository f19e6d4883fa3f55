#include "support/fake_programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/file.h"

namespace gatewright::testing {
namespace {

// Single quotes keep the text literal in sh; a quote inside is closed, escaped and reopened.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

FakePrograms::FakePrograms() : bin_(temp_.Sub("bin")), log_(temp_.Sub("calls.log")) {
  if (auto made = base::MkdirAll(bin_, 0755); !made) ADD_FAILURE() << made.error().text();
  WriteText(log_, "", 0644);
  const char* path = std::getenv("PATH");
  hadPath_ = path != nullptr;
  oldPath_ = hadPath_ ? path : "";
  std::string fresh = bin_ + (hadPath_ ? ":" + oldPath_ : std::string());
  ::setenv("PATH", fresh.c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (hadPath_) {
    ::setenv("PATH", oldPath_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void FakePrograms::Add(const std::string& name, int exitStatus, const std::string& output) {
  AddScript(name, "printf '%s' " + shellQuote(output) + "\nexit " + std::to_string(exitStatus));
}

void FakePrograms::AddScript(const std::string& name, const std::string& shellBody) {
  // Fields are separated by the unit separator (0x1f), which no argument in our tests holds. The
  // line is written in one piece: programs run side by side must not interleave their calls.
  std::string script = "#!/bin/sh\ncall=$(printf '%s' " + shellQuote(name) +
                       "; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; printf x)\n" +
                       "printf '%s\\n' \"${call%x}\" >> " + shellQuote(log_) + "\n" + shellBody +
                       "\n";
  WriteText(bin_ + "/" + name, script, 0755);
}

void FakePrograms::Remove(const std::string& name) { ::unlink((bin_ + "/" + name).c_str()); }

std::vector<std::vector<std::string>> FakePrograms::CallVectors() const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(ReadText(log_));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> argv(1);
    for (char c : line) {
      if (c == '\x1f') {
        argv.emplace_back();
      } else {
        argv.back() += c;
      }
    }
    calls.push_back(std::move(argv));
  }
  return calls;
}

std::vector<std::string> FakePrograms::Calls() const {
  std::vector<std::string> calls;
  for (const auto& argv : CallVectors()) {
    std::string joined;
    for (const auto& arg : argv) joined += (joined.empty() ? "" : " ") + arg;
    calls.push_back(joined);
  }
  return calls;
}

void FakePrograms::ClearCalls() { WriteText(log_, "", 0644); }

}  // namespace gatewright::testing
