#pragma once
// Stand-ins for host programs: a private directory put first in PATH, holding small scripts that
// record each call and answer with a chosen output and exit status.

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace gatewright::testing {

class FakePrograms {
 public:
  // Puts an empty fake directory first in PATH; the destructor restores PATH.
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Installs `name`: it records its argument vector, prints `output` (to standard output) and
  // exits with `exitStatus`.
  void Add(const std::string& name, int exitStatus = 0, const std::string& output = "");
  // Installs `name` running `shellBody` (POSIX sh, arguments in "$@") after recording the call;
  // the script's own status is the program's.
  void AddScript(const std::string& name, const std::string& shellBody);
  // Removes a fake, so that the real program (if any) is found again.
  void Remove(const std::string& name);

  // Every recorded call in order, each as "name arg1 arg2 ..." (arguments joined by one space).
  std::vector<std::string> Calls() const;
  // The same, each call as its argument vector with the program name first; unambiguous when
  // arguments hold spaces. Arguments must not hold line feeds.
  std::vector<std::vector<std::string>> CallVectors() const;
  void ClearCalls();

  const std::string& dir() const { return bin_; }

 private:
  TempDir temp_;
  std::string bin_;
  std::string log_;
  std::string oldPath_;
  bool hadPath_ = false;
};

}  // namespace gatewright::testing
