/*
 * Checks the six text renderers: client config, new-key instructions and update instructions, each
 * in a LocalForward and a ProxyJump form. One shared case table drives them. Each must match its
 * fixture text with the sample forwards and without any forwards. Control characters in free text
 * must render exactly as spaces would. The tests also cover the oneLine flattening, the host alias
 * rule and UTC timestamps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "keymgr/client_config.h"
#include "keymgr/free_text.h"
#include "keymgr/instructions.h"
#include "keymgr/portalloc.h"
#include "test_data.h"

namespace gatewright::keymgr {
namespace {

using model::Forward;
using testing::pinTimestamp;
using testing::readData;
using testing::sampleForwards;

using Renderer = std::function<std::string(const std::vector<Forward>&)>;

struct RenderCase {
  const char* name;
  Renderer render;
  // Fixture name without ".txt"; the table's fixture texts hold the sample forwards rendered
  // through that case's renderer.
  const char* fixture;  // with sampleForwards(); "<name>-empty.txt" is the same without forwards
};

// The LocalForward variants first pass the forwards through AllocateLocalPorts. The ProxyJump
// variants take the forwards as they are.
std::vector<RenderCase> renderCases() {
  return {
      {"config, LocalForward",
       [](const std::vector<Forward>& f) {
         return RenderClientConfig("jump.example.org", 2222, "ivan", "ivan_jump_key",
                                   AllocateLocalPorts(f));
       },
       "config-local"},
      {"config, ProxyJump",
       [](const std::vector<Forward>& f) {
         return RenderClientConfigProxyJump("jump.example.org", 2222, "ivan", "ivan_jump_key", f);
       },
       "config-proxy"},
      {"new key, LocalForward",
       [](const std::vector<Forward>& f) {
         return RenderInstructions("ivan", "ivan_jump_key", AllocateLocalPorts(f));
       },
       "instructions-local"},
      {"new key, ProxyJump",
       [](const std::vector<Forward>& f) {
         return RenderInstructionsProxyJump("ivan", "ivan_jump_key", f);
       },
       "instructions-proxy"},
      {"update, LocalForward",
       [](const std::vector<Forward>& f) {
         return RenderConfigUpdateInstructions("ivan", AllocateLocalPorts(f));
       },
       "update-local"},
      {"update, ProxyJump",
       [](const std::vector<Forward>& f) {
         return RenderConfigUpdateInstructionsProxyJump("ivan", f);
       },
       "update-proxy"},
  };
}

TEST(Renderers, MatchTheirTextsWithAndWithoutForwards) {
  for (const RenderCase& c : renderCases()) {
    SCOPED_TRACE(c.name);
    // pinTimestamp rewrites the generated minute to the fixture's, so the comparison holds
    // whenever the test runs.
    EXPECT_EQ(pinTimestamp(c.render(sampleForwards())), readData(std::string(c.fixture) + ".txt"));
    EXPECT_EQ(pinTimestamp(c.render({})), readData(std::string(c.fixture) + "-empty.txt"));
  }
}

TEST(Renderers, WriteControlCharactersOfFreeTextAsSpaces) {
  // A hand-edited state can hold anything; none of it may start a line of its own.
  const std::vector<Forward> dirty = {
      {"db\nHost *", "10.0.0.5\r\n", 5432, "pg\x1b[2J", "main\nProxyCommand nc evil 22"},
      {"web\u2028x", "web.internal", 443, "api\xc2\x85y", "REST\tAPI\x7f"},
  };
  // Each control character becomes one space, whatever its byte length. "\r\n" gives two spaces;
  // ESC gives one space and leaves "[2J"; the three-byte U+2028 gives one space; and the two-byte
  // C1 "\xc2\x85", the tab and DEL each give one space.
  const std::vector<Forward> spaced = {
      {"db Host *", "10.0.0.5  ", 5432, "pg [2J", "main ProxyCommand nc evil 22"},
      {"web x", "web.internal", 443, "api y", "REST API "},
  };
  for (const RenderCase& c : renderCases()) {
    SCOPED_TRACE(c.name);
    const std::string text = c.render(dirty);
    // Both sides are pinned because the two renders could fall in different minutes.
    EXPECT_EQ(pinTimestamp(text), pinTimestamp(c.render(spaced)));
    // This is the injection check: no text from a field may begin a new configuration line.
    EXPECT_EQ(text.find("\nProxyCommand"), std::string::npos);
  }
  // Host name, user and key name are flattened too; the key name is shown after the "~/.ssh/"
  // prefix.
  const std::string config = RenderClientConfig("jump\n.example.org", 22, "iv\nan", "k\ney", {});
  EXPECT_NE(config.find("    HostName jump .example.org\n    Port 22\n    User iv an\n"
                        "    IdentityFile ~/.ssh/k ey\n"),
            std::string::npos);
}

TEST(OneLine, KeepsPrintableTextWhole) {
  // Multi-byte letters share lead bytes with the C1 controls and U+2028; they must survive.
  EXPECT_EQ(oneLine("Ђ¢ é — « » 東 \u2027\u202a"), "Ђ¢ é — « » 東 \u2027\u202a");
  // The explicit length keeps the embedded NUL. NUL, 0x1f, the C1 pair \xc2\x9f and the three
  // bytes of U+2029 each become one space, which gives "a b   z".
  EXPECT_EQ(oneLine(std::string("a\0b\x1f\xc2\x9f\xe2\x80\xa9z", 10)), "a b   z");
  EXPECT_EQ(oneLine("\xc2"), "\xc2");  // a cut-off sequence is not a control character
}

// A host with one service is named by the host alone. A host with several services gets
// "host-service" for each, even when its entries are not adjacent. A host already named like
// another's alias keeps its name, so aliases can repeat.
TEST(HostAliases, ComposeOnlyForHostsWithSeveralServices) {
  struct Case {
    const char* name;
    std::vector<Forward> forwards;
    std::vector<std::string> aliases;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one service per host",
       {{"db", "a", 1, "pg", ""}, {"web", "b", 2, "api", ""}},
       {"db", "web"}},
      {"several services of one host, not adjacent",
       {{"db", "a", 1, "pg", ""}, {"web", "b", 2, "api", ""}, {"db", "a", 22, "ssh", ""}},
       {"db-pg", "web", "db-ssh"}},
      {"a host named like another's alias is not renamed",
       {{"db-pg", "c", 3, "x", ""}, {"db", "a", 1, "pg", ""}, {"db", "a", 22, "ssh", ""}},
       {"db-pg", "db-pg", "db-ssh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostAliases(c.forwards), c.aliases);
  }
}

TEST(Timestamp, ShowsUtcWhateverTheHostZone) {
  // TZ is saved first so the host's zone can be restored, or unset again, once the test ends.
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "HST10", 1);  // ten hours behind UTC, no tzdata needed
  ::tzset();
  // 2026-07-23 23:59:59 local is 2026-07-24 09:59:59 UTC.
  EXPECT_EQ(formatTimestamp(1784887199), "2026-07-24 09:59 UTC");
  // Only the shape is checked, because the current time cannot be pinned.
  EXPECT_TRUE(std::regex_match(genTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC)")));
  if (old != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace gatewright::keymgr
