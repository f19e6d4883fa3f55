// Work asked for by commands, played through a model without a terminal.

#include "tui/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatewright::tui {
namespace {

// Drives Settle with a small model whose commands answer with Done messages, so chains, batches
// and keys arriving mid-chain can be traced in a log. Settle takes the model, a command, an
// optional redraw callback and an optional source of messages that arrived meanwhile. It returns
// true when a quit ends the run. Chain's Update records each message and, for a Step below total,
// asks for the next step. That is how a single command turns into a chain of further work. DoneAs
// pulls a typed result out of a Done message and gives null for any other type.
struct Step {
  int done = 0;
};

// "go N" starts a chain of N steps, each answering with the next; "stop" is a step that quits.
class Chain : public Model {
 public:
  Cmd Init() override { return Cmd::None(); }
  Cmd Update(const Msg& msg) override {
    if (const Step* step = DoneAs<Step>(msg)) {
      log.push_back("step " + std::to_string(step->done));
      // Each step's handler asks for the next one, so one command drives the whole chain until
      // total is reached.
      if (step->done < total) return next(step->done + 1);
      return Cmd::None();
    }
    if (KeyName(msg) == "esc") {
      log.push_back("esc");
      // Zeroing total makes the next Step's handler return no further command.
      total = 0;  // the step under way is the last
      return Cmd::None();
    }
    if (KeyName(msg) == "q") return Cmd::Quit();
    if (const std::string* text = DoneAs<std::string>(msg)) {
      log.push_back(*text);
      return *text == "stop" ? Cmd::Quit() : Cmd::None();
    }
    return Cmd::None();
  }
  Text View() const override { return Text(); }

  Cmd next(int n) {
    // The lambda captures n by value, because it runs later inside Settle, after next has
    // returned.
    return Cmd::Perform([n] { return Done(Step{n}); });
  }
  static Cmd say(std::string text) {
    return Cmd::Perform([text] { return Done(text); });
  }

  int total = 0;
  std::vector<std::string> log;
};

TEST(Settle, RunsAChainOfStepsWithARedrawAfterEach) {
  Chain m;
  m.total = 3;
  int redraws = 0;
  // Three steps with a redraw after each give 3 redraws. Settle returns false because nothing
  // quit.
  EXPECT_FALSE(Settle(m, m.next(1), [&] { ++redraws; }));
  EXPECT_EQ(m.log, (std::vector<std::string>{"step 1", "step 2", "step 3"}));
  EXPECT_EQ(redraws, 3);
}

TEST(Settle, BatchRunsItsWorkInOrderAndQuitStopsTheRest) {
  Chain m;
  // None entries in a batch are skipped, and the others run in order.
  EXPECT_FALSE(Settle(m, Cmd::Batch({Chain::say("a"), Cmd::None(), Chain::say("b")})));
  EXPECT_EQ(m.log, (std::vector<std::string>{"a", "b"}));

  m.log.clear();
  // "stop" makes Update return quit, so the later "never" work is not run.
  EXPECT_TRUE(Settle(m, Cmd::Batch({Chain::say("stop"), Chain::say("never")})));
  EXPECT_EQ(m.log, (std::vector<std::string>{"stop"}));

  m.log.clear();
  // A batch holding Quit quits before running any of its work, so "x" is never logged.
  EXPECT_TRUE(Settle(m, Cmd::Batch({Chain::say("x"), Cmd::Quit()})));
  EXPECT_TRUE(m.log.empty()) << "a batch that quits runs nothing";
  EXPECT_TRUE(Cmd::Batch({Cmd::None(), Cmd::None()}).IsNone());
  EXPECT_FALSE(Chain::say("x").IsNone());
}

// Keys typed during a chain reach the model between two steps, never before the first one.
TEST(Settle, KeysArrivingBetweenStepsComeBeforeTheNextStep) {
  struct Case {
    const char* name;
    const char* key;
    bool quits;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"esc ends the chain after the step under way", "esc", false, {"step 1", "esc", "step 2"}},
      {"a quitting key stops at once", "q", true, {"step 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain m;
    m.total = 5;
    int calls = 0;
    // The first call hands back the key and later calls hand back nothing. The expected logs place
    // the key after "step 1".
    const auto arrived = [&]() -> std::vector<Msg> {
      if (++calls == 1) return {Key(c.key)};
      return {};
    };
    // With esc, step 2 still runs because it was requested before the key arrived. It ends the
    // chain since total is 0. With q, Settle returns true and step 2 never runs.
    EXPECT_EQ(Settle(m, m.next(1), {}, arrived), c.quits);
    EXPECT_EQ(m.log, c.log);
  }
}

TEST(Settle, DoneAsReadsOnlyItsOwnType) {
  const Msg msg = Done(Step{7});
  ASSERT_NE(DoneAs<Step>(msg), nullptr);
  EXPECT_EQ(DoneAs<Step>(msg)->done, 7);
  // The stored type must match exactly. A string request on a Step result, or any request on a key
  // message, gives null.
  EXPECT_EQ(DoneAs<std::string>(msg), nullptr);
  EXPECT_EQ(DoneAs<Step>(Key("enter")), nullptr);
}

}  // namespace
}  // namespace gatewright::tui
