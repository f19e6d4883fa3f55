// The hosts and services screens, driven by key messages and read back as plain text and markup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "support/temp_dir.h"

namespace gatewright::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the catalog screens. Each helper drives a fresh model by keys from the menu, using
// CatalogTest's NewModel and Keys.
class HostsTest : public CatalogTest {
 protected:
  Model OpenHosts() {
    Model m = NewModel();
    Keys(m, {"down", "enter"});  // the menu's second section
    EXPECT_EQ(m.screen, scrCatalogHosts);
    return m;
  }
  // Selects the host through the filter and checks that entering its services screen records it as
  // selectedHost.
  Model OpenServices(const std::string& host = "db") {
    Model m = OpenHosts();
    m.catalogHostsList().SetFilterText(host);
    Keys(m, {"enter"});
    EXPECT_EQ(m.screen, scrCatalogServices);
    EXPECT_EQ(m.selectedHost, host);
    return m;
  }
};

TEST_F(HostsTest, ListShowsEachHostWithAddressCountAndDescription) {
  SaveState(Site());
  Model m = OpenHosts();
  EXPECT_EQ(m.catalogHostsList().Title(),
            "Хосты и сервисы  [n]новый [e]изменить [enter]сервисы [d]удалить [esc]назад");
  // db shows its address, its 2 services and its description in parentheses. cache has no services
  // and no description.
  EXPECT_EQ(m.catalogHostsList().Items(),
            (std::vector<tui::ListItem>{
                {"db", "db", "10.0.0.5 — 2 сервисов  (primary)", "db"},
                {"cache", "cache", "10.0.0.7 — 0 сервисов", "cache"},
            }));
  const std::string view = m.View().Markup();
  // The markup wraps the list title in a list-title tag.
  EXPECT_THAT(view, HasSubstr("{list-title}Хосты и сервисы"));
  EXPECT_THAT(view, HasSubstr("10.0.0.5 — 2 сервисов  (primary)"));
}

TEST_F(HostsTest, KeysThatNeedAHostDoNothingWithoutOne) {
  struct Case {
    const char* name;
    bool emptyCatalog;
    const char* filter;  // applied before the key; "" for none
  };
  // Two ways to leave no host under the cursor: no hosts at all, or a filter that matches none.
  const Case cases[] = {{"empty list", true, ""}, {"filter matching nothing", false, "zzz"}};
  for (const Case& c : cases) {
    for (const char* key : {"enter", "e", "d"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + key);
      // The state is saved again for every key, so each pass starts from the same catalog.
      SaveState(c.emptyCatalog ? model::State{} : Site());
      Model m = OpenHosts();
      if (*c.filter) m.catalogHostsList().SetFilterText(c.filter);
      // Each key returns no command, leaves the screen, and starts no confirmation.
      EXPECT_TRUE(Keys(m, {key}).IsNone());
      EXPECT_EQ(m.screen, scrCatalogHosts);
      EXPECT_EQ(m.pendingConfirm, confirmNone);
    }
  }
}

TEST_F(HostsTest, KeysActWhileAFilterIsTypedAndEscClearsTheFooter) {
  SaveState(Site());
  Model m = OpenHosts();
  // After "/", the "c" is typed into the filter. SettingFilter confirms that typing mode is still
  // on when "n" arrives.
  Keys(m, {"/", "c"});
  ASSERT_TRUE(m.catalogHostsList().SettingFilter());
  Keys(m, {"n"});
  EXPECT_EQ(m.screen, scrHostForm);
  // An empty edit target marks a new-host form, and its name field starts empty.
  EXPECT_EQ(m.hostFormEditTarget, "");
  EXPECT_EQ(m.hostForm[0].Value(), "");

  // "d" on the filtered list asks about the one host the filter shows.
  Model filtered = OpenHosts();
  // The filter "ca" leaves only cache, so "d" asks about cache rather than the first host.
  Keys(filtered, {"/", "c", "a", "d"});
  EXPECT_EQ(filtered.screen, scrConfirmAction);
  EXPECT_EQ(filtered.confirmTarget, "cache");

  Model back = OpenHosts();
  back.err = "старая ошибка";
  back.status = "старый статус";
  // Leaving the hosts screen returns to the menu and clears both the error and the status.
  Keys(back, {"esc"});
  EXPECT_EQ(back.screen, scrMenu);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(back.status, "");
}

TEST_F(HostsTest, NewHostFormAddsAtTheEndAndReturnsToTheList) {
  SaveState(Site());
  Model m = OpenHosts();
  m.status = "старый статус";
  Keys(m, {"n"});
  const std::string form = m.View().Plain();
  EXPECT_THAT(form, HasSubstr("Новый хост в каталоге"));
  EXPECT_THAT(form, HasSubstr("Имя:      > короткое имя, например db-prod-1 (без пробелов)"));
  EXPECT_THAT(form, HasSubstr("Адрес:    > адрес (hostname или IP), как виден с jump-хоста"));
  EXPECT_THAT(form, HasSubstr("Описание: > описание (необязательно)"));
  EXPECT_THAT(form, HasSubstr("[tab] след. поле  [enter] сохранить  [esc] отмена"));

  // Type fills the focused field. Tab and down both advance focus.
  Type(m, "mq");
  Keys(m, {"tab"});
  Type(m, "[fd00::7]");
  Keys(m, {"down"});
  Type(m, "queue");
  // Tab from the description, the last field, wraps back to the name.
  Keys(m, {"tab"});  // back round to the name
  EXPECT_TRUE(m.hostForm[0].Focused());
  EXPECT_FALSE(m.hostForm[2].Focused());
  // Enter only starts the save and returns a command. Until tui::Settle processes that command,
  // the view shows the busy warning.
  const tui::Cmd save = m.Update(tui::Key("enter"));
  EXPECT_EQ(m.View().Markup().find("{warn}выполняется…{/warn}") != std::string::npos, true);
  tui::Settle(m, save);

  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_EQ(m.selectedHost, "mq");
  EXPECT_EQ(m.status, "добавлен хост mq");
  // The commit message is the status text followed by a newline.
  EXPECT_EQ(LastCommit(), "добавлен хост mq\n");
  // A bracketed IPv6 address is accepted, and the new host is stored with no services.
  EXPECT_EQ(OnDisk().Hosts.back(), (model::Host{"mq", "[fd00::7]", "queue", {}}));
  EXPECT_THAT(Ids(m.catalogHostsList()), ElementsAre("db", "cache", "mq"));
  // The new host is last in the list, but the list cursor stays at the top.
  EXPECT_EQ(m.catalogHostsList().Index(), 0);
}

TEST_F(HostsTest, FormRefusesWhatItCannotStore) {
  struct Case {
    std::string name, address, err;
  };
  // The required-field check comes first, then the name rule, then the address rules. The message
  // escapes quotes and backslashes in the quoted address, so a"b appears as a\"b.
  const Case cases[] = {
      {"", "10.0.0.9", "имя и адрес обязательны"},
      {"mq", "", "имя и адрес обязательны"},
      {"mq ", "10.0.0.9",
       "хост \"mq \": имя не должно содержать пробелов и спецсимволов (разрешены латинские буквы, "
       "цифры, точка, подчёркивание, дефис)"},
      {"mq", "10.0.0.9 ", "адрес \"10.0.0.9 \": адрес не должен содержать пробелов"},
      {"mq", "10.0.0.*", "адрес \"10.0.0.*\": адрес не должен содержать «*»"},
      {"mq", "10.0.0.0/24", "адрес \"10.0.0.0/24\": адрес не должен содержать «/»"},
      {"mq", "a\"b",
       "адрес \"a\\\"b\": адрес не должен содержать кавычек, обратной косой черты и управляющих "
       "символов"},
      {"mq", "a\\b",
       "адрес \"a\\\\b\": адрес не должен содержать кавычек, обратной косой черты и управляющих "
       "символов"},
      {"mq", "fd00::7",
       "адрес \"fd00::7\": IPv6-адрес пишется в квадратных скобках, например [::1]"},
      {"mq", "[fd00::7",
       "адрес \"[fd00::7\": в квадратных скобках пишется ровно один IPv6-адрес, например [::1]"},
      {"mq", "x[1]",
       "адрес \"x[1]\": квадратные скобки могут окружать только весь IPv6-адрес, например [::1]"},
  };
  SaveState(Site());
  // Comparing the file's bytes before and after shows that no refusal wrote anything.
  const std::string before = testing::ReadText(st.statePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.address);
    Model m = OpenHosts();
    Keys(m, {"n"});
    m.hostForm[0].SetValue(c.name);
    m.hostForm[1].SetValue(c.address);
    EXPECT_TRUE(Keys(m, {"enter"}).IsNone());
    EXPECT_EQ(m.screen, scrHostForm);
    EXPECT_EQ(m.err, c.err);
    // The rejected address stays in the form so it can be corrected.
    EXPECT_EQ(m.hostForm[1].Value(), c.address);
  }
  EXPECT_EQ(testing::ReadText(st.statePath()), before);
}

TEST_F(HostsTest, TakenNameClosesTheFormWithTheErrorAndSavesNothing) {
  SaveState(Site());
  const std::string before = testing::ReadText(st.statePath());
  Model m = OpenHosts();
  Keys(m, {"n"});
  m.hostForm[0].SetValue("cache");
  m.hostForm[1].SetValue("10.0.0.9");
  Keys(m, {"enter"});
  // A taken name closes the form, unlike a validation refusal.
  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_EQ(m.err, "хост \"cache\" уже существует");
  // In the markup, the error is tagged and prefixed with "ошибка: ".
  EXPECT_THAT(m.View().Markup(), HasSubstr("{err}ошибка: хост \"cache\" уже существует{/err}"));

  // Renaming db onto cache is refused the same way.
  Keys(m, {"e"});
  m.hostForm[0].SetValue("cache");
  Keys(m, {"enter"});
  EXPECT_EQ(m.err, "хост \"cache\" уже существует");
  EXPECT_EQ(testing::ReadText(st.statePath()), before);
}

TEST_F(HostsTest, EditShowsTheValuesRenamesAndKeepsGroupReferences) {
  SaveState(Site());
  Model m = OpenHosts();
  Keys(m, {"e"});
  EXPECT_EQ(m.hostFormEditTarget, "db");
  EXPECT_EQ(m.hostForm[1].Value(), "10.0.0.5");
  // No placeholders on an edit: a cleared description stays blank.
  m.hostForm[2].Reset();
  EXPECT_THAT(m.View().Plain(), HasSubstr("Изменить хост \"db\""));
  EXPECT_THAT(m.View().Plain(), Not(HasSubstr("необязательно")));

  m.hostForm[0].SetValue("db-1");
  Keys(m, {"enter"});
  EXPECT_EQ(m.status, "изменён хост db");
  EXPECT_EQ(m.selectedHost, "db-1");
  const model::State s = OnDisk();
  EXPECT_EQ(s.Hosts[0].Name, "db-1");
  EXPECT_EQ(s.Hosts[0].Description, "");
  // Both groups' references to db follow the rename.
  EXPECT_EQ(s.Groups[0].Services,
            (std::vector<model::ServiceRef>{{"db-1", "pg"}, {"db-1", "web"}}));
  EXPECT_EQ(s.Groups[1].Services, (std::vector<model::ServiceRef>{{"db-1", "web"}}));

  // Saving without a change still commits; the store takes the empty commit as success.
  Keys(m, {"e", "enter"});
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(m.status, "изменён хост db-1");
}

TEST_F(HostsTest, EditOfAHostDeletedMeanwhileFails) {
  SaveState(Site());
  Model m = OpenHosts();
  Keys(m, {"e"});
  model::State gone = Site();
  gone.DeleteHost("db");
  SaveState(gone);
  // The host was deleted after the form opened. The store reports it missing, and the state
  // written meanwhile is kept.
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_EQ(m.err, "host db not found");
  EXPECT_EQ(OnDisk(), gone);
}

TEST_F(HostsTest, DeleteAsksWithGroupsAndUsersThenRemovesTheHostEverywhere) {
  struct Case {
    const char* host;
    std::string message;
  };
  // db is used by dba and ops, and two users are affected. cache is used by no group, so the list
  // is empty and the count is 0.
  const Case cases[] = {
      {"db",
       "Удалить хост \"db\" из каталога?\n\nОн используется в группах: [dba ops].\nЭто затронет "
       "пользователей: 2 — они немедленно потеряют доступ ко всем\nсервисам этого хоста."},
      {"cache",
       "Удалить хост \"cache\" из каталога?\n\nОн используется в группах: [].\nЭто затронет "
       "пользователей: 0 — они немедленно потеряют доступ ко всем\nсервисам этого хоста."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SaveState(Site());
    Model m = OpenHosts();
    m.catalogHostsList().SetFilterText(c.host);
    Keys(m, {"d"});
    ASSERT_EQ(m.screen, scrConfirmAction);
    EXPECT_EQ(m.pendingConfirm, confirmDeleteHost);
    EXPECT_EQ(m.confirmMessage, c.message);  // anna, in both groups, is counted once

    Keys(m, {"esc"});
    EXPECT_EQ(m.screen, scrCatalogHosts);
    EXPECT_EQ(OnDisk(), Site());
  }

  // Without a filter, "d" targets the first host, db.
  Model m = OpenHosts();
  Keys(m, {"d"});
  Confirm(m);
  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_EQ(m.status, "удалён хост db из каталога");
  EXPECT_THAT(Ids(m.catalogHostsList()), ElementsAre("cache"));
  const model::State s = OnDisk();
  ASSERT_EQ(s.Groups.size(), 2u);
  // Deleting db removes its references from both groups. The groups and the users themselves
  // remain.
  EXPECT_TRUE(s.Groups[0].Services.empty());
  EXPECT_TRUE(s.Groups[1].Services.empty());
  EXPECT_EQ(s.Users, Site().Users);
}

TEST_F(HostsTest, UnreadableStateEmptiesTheListAndTheConfirmationCountsNothing) {
  SaveState(Site());
  Model m = OpenHosts();
  // The state file is overwritten with YAML that fails to parse.
  testing::WriteText(st.statePath(), "hosts: [unclosed\n", 0640);
  // "e" tries to read the state, fails with the parse error, and stays on the list.
  Keys(m, {"e"});
  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_THAT(m.err, HasSubstr("parse state: "));
  // "d" still opens the confirmation, but with nothing readable its groups list is empty and its
  // user count is 0.
  Keys(m, {"d"});
  EXPECT_EQ(m.screen, scrConfirmAction);
  EXPECT_THAT(m.confirmMessage, HasSubstr("в группах: [].\nЭто затронет пользователей: 0 —"));
  Keys(m, {"esc"});
  // Refreshing empties the list and keeps the parse error shown.
  m.refreshCatalogHostsList();
  EXPECT_TRUE(m.catalogHostsList().Items().empty());
  EXPECT_THAT(m.err, HasSubstr("parse state: "));
}

TEST_F(HostsTest, ServicesListOpensFromTheHostAndLeadsBack) {
  SaveState(Site());
  Model m = OpenServices();
  EXPECT_EQ(m.catalogServicesList().Title(),
            "Сервисы хоста \"db\"  [n]добавить [e]изменить [d]удалить [esc]назад");
  // Each item shows the service name with its port and carries the service description.
  EXPECT_EQ(m.catalogServicesList().Items(),
            (std::vector<tui::ListItem>{{"pg", "pg (порт 5432)", "postgres", "pg (порт 5432)"},
                                        {"web", "web (порт 80)", "", "web (порт 80)"}}));
  EXPECT_TRUE(Keys(m, {"enter"}).IsNone());  // opens nothing
  EXPECT_EQ(m.screen, scrCatalogServices);

  Keys(m, {"e"});
  EXPECT_EQ(m.screen, scrServiceForm);
  // The edit form holds the stored port as text.
  EXPECT_EQ(m.serviceForm[1].Value(), "5432");
  EXPECT_THAT(m.View().Plain(), HasSubstr("Изменить сервис \"pg\" на хосте \"db\""));
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrCatalogServices);

  // Back to the hosts: the footer stays, the hosts list starts again at the top.
  m.status = "сохранён сервис pg хоста db";
  // Returning to the hosts keeps the status but clears the hosts filter and resets the cursor to
  // the top.
  Keys(m, {"esc"});
  EXPECT_EQ(m.screen, scrCatalogHosts);
  EXPECT_EQ(m.status, "сохранён сервис pg хоста db");
  EXPECT_EQ(m.catalogHostsList().Index(), 0);
  EXPECT_FALSE(m.catalogHostsList().IsFiltered());
}

TEST_F(HostsTest, ServiceFormChecksNameThenPort) {
  struct Case {
    std::string name, port, err;  // err "" for accepted
    std::int64_t stored;
  };
  const std::string portErr = "порт должен быть числом от 1 до 65535";
  // The name is checked before the port: an empty name with "abc" reports the required fields.
  // Ports must be plain digits, optionally after one "+", and lie within 1–65535. Leading zeros
  // are accepted. Spaces, a lone sign, and a value too large for any integer are refused rather
  // than wrapped.
  const Case cases[] = {
      {"", "abc", "имя и порт обязательны", 0},
      {"api", "", "имя и порт обязательны", 0},
      {"a/b", "80",
       "сервис \"a/b\": имя не должно содержать пробелов и спецсимволов (разрешены латинские "
       "буквы, цифры, точка, подчёркивание, дефис)",
       0},
      {"api", "0", portErr, 0},
      {"api", "65536", portErr, 0},
      {"api", "-1", portErr, 0},
      {"api", "ssh", portErr, 0},
      {"api", "22 ", portErr, 0},
      {"api", " 22", portErr, 0},
      {"api", "+", portErr, 0},
      {"api", "99999999999999999999999", portErr, 0},
      {"api", "1", "", 1},
      {"api", "65535", "", 65535},
      {"api", "+22", "", 22},
      {"api", "022", "", 22},
      {"api", "5432", "", 5432},  // the port of pg: ports need not be unique
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.port);
    // A fresh state for each case means the added "api" never collides with one from an earlier
    // case.
    SaveState(Site());
    Model m = OpenServices();
    Keys(m, {"n"});
    m.serviceForm[0].SetValue(c.name);
    m.serviceForm[1].SetValue(c.port);
    Keys(m, {"enter"});
    EXPECT_EQ(m.err, c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(m.screen, scrServiceForm);
      EXPECT_EQ(OnDisk(), Site());
      continue;
    }
    EXPECT_EQ(m.screen, scrCatalogServices);
    EXPECT_EQ(m.status, "сохранён сервис api хоста db");
    // The port is stored as the parsed number, for example 22 for "+22" and "022".
    EXPECT_EQ(OnDisk().Hosts[0].Services.back(), (model::Service{"api", c.stored, ""}));
    EXPECT_EQ(m.catalogServicesList().Index(), 0);
  }
}

TEST_F(HostsTest, ServiceRenameFollowsIntoGroupsOfThatHostOnly) {
  model::State site = Site();
  // db2 also has a service named web, referenced from ops.
  site.Hosts.push_back({"db2", "10.0.0.6", "", {{"web", 8080, ""}}});
  site.Groups[1].Services.push_back({"db2", "web"});
  SaveState(site);
  Model m = OpenServices();
  m.catalogServicesList().SetFilterText("web");
  Keys(m, {"e"});
  m.serviceForm[0].SetValue("api");
  m.serviceForm[1].SetValue("8081");
  Keys(m, {"enter"});
  EXPECT_EQ(m.status, "сохранён сервис api хоста db");
  const model::State s = OnDisk();
  // The renamed service keeps its index in db's list and takes the new port.
  EXPECT_EQ(s.Hosts[0].Services[1], (model::Service{"api", 8081, ""}));
  EXPECT_EQ(s.Groups[0].Services, (std::vector<model::ServiceRef>{{"db", "pg"}, {"db", "api"}}));
  // Only references whose host is db are renamed, so db2/web stays.
  EXPECT_EQ(s.Groups[1].Services, (std::vector<model::ServiceRef>{{"db", "api"}, {"db2", "web"}}));

  // A name another service of the host has is refused; the list shows the error.
  Keys(m, {"e"});
  m.serviceForm[0].SetValue("api");
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrCatalogServices);
  EXPECT_EQ(m.err, "сервис \"api\" уже существует на этом хосте");
}

TEST_F(HostsTest, ServiceEditedOrAddedAfterItsHostOrItselfWentAway) {
  SaveState(Site());
  Model m = OpenServices();
  Keys(m, {"e"});  // pg
  model::State noPg = Site();
  // pg and every reference to it are removed behind the open edit form.
  noPg.Hosts[0].Services.erase(noPg.Hosts[0].Services.begin());
  noPg.RemoveServiceRefs("db", "pg");
  SaveState(noPg);
  Keys(m, {"enter"});
  EXPECT_EQ(m.err, "");
  // Saving an edit of a service that no longer exists reports no error and does not recreate it.
  EXPECT_EQ(OnDisk(), noPg);  // the service does not come back

  Keys(m, {"n"});
  m.serviceForm[0].SetValue("api");
  m.serviceForm[1].SetValue("81");
  model::State noDb = noPg;
  // Here the host is deleted behind an open add form.
  noDb.DeleteHost("db");
  SaveState(noDb);
  Keys(m, {"enter"});
  EXPECT_EQ(m.screen, scrCatalogServices);
  EXPECT_EQ(m.err, "host db not found");
  // The add fails with the store's not-found error, and the services list ends up empty.
  EXPECT_TRUE(m.catalogServicesList().Items().empty());
}

TEST_F(HostsTest, ServiceDeletionAsksThenDropsItFromEveryGroup) {
  model::State site = Site();
  // ssh is added to db with no group referring to it.
  site.Hosts[0].Services.push_back({"ssh", 22, ""});
  SaveState(site);
  struct Case {
    const char* service;
    std::string message;
  };
  // web is in both groups, and two users are affected. ssh is in no group, so the groups list is
  // empty and the count is 0.
  const Case cases[] = {
      {"web",
       "Удалить сервис \"web\" у хоста \"db\"?\n\nОн используется в группах: [dba ops].\nЭто "
       "затронет пользователей: 2 — они немедленно потеряют доступ к этому\nсервису."},
      {"ssh",
       "Удалить сервис \"ssh\" у хоста \"db\"?\n\nОн используется в группах: [].\nЭто затронет "
       "пользователей: 0 — они немедленно потеряют доступ к этому\nсервису."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Model m = OpenServices();
    m.catalogServicesList().SetFilterText(c.service);
    Keys(m, {"d"});
    EXPECT_EQ(m.pendingConfirm, confirmDeleteService);
    EXPECT_EQ(m.confirmMessage, c.message);
    Keys(m, {"esc"});
    EXPECT_EQ(m.screen, scrCatalogServices);
  }
  Model m = OpenServices();
  m.catalogServicesList().SetFilterText("web");
  Keys(m, {"d"});
  Confirm(m);
  EXPECT_EQ(m.screen, scrCatalogServices);
  EXPECT_EQ(m.status, "удалён сервис web у хоста db");
  // The list keeps db's remaining services in order.
  EXPECT_THAT(Ids(m.catalogServicesList()), ElementsAre("pg", "ssh"));
  const model::State s = OnDisk();
  EXPECT_EQ(s.Groups[0].Services, (std::vector<model::ServiceRef>{{"db", "pg"}}));
  EXPECT_EQ(s.Groups[1].Name, "ops");
  // ops held only db/web. It stays as a group with no services.
  EXPECT_TRUE(s.Groups[1].Services.empty());
}

}  // namespace
}  // namespace gatewright::ui
