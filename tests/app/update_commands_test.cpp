// The digest and update commands and the loops' "pass" control through cmdhost: the default
// build without an updater section, and a test section whose releases come from an HTTPS
// server on loopback, signed with the test's own key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/state/app_state.h"
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/scan/scan.h"
#include "tests/app/cmdhost.h"
#include "tests/app/update_fixture.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
namespace t = dustpail::testing;
namespace rel = update::fixture;

// Only the reclaimable total is filled in, because the digest's text is made from that figure.
// This gives a test its saved scan without running one.
void save_dead_bytes(const Env& env, std::uint64_t bytes) {
  model::ScanReport report;
  report.summary.reclaimable_dead_bytes = bytes;
  state::save_cache(env, report);
}

// Loads the saved settings first, so the other fields keep their values. ASSERT_TRUE in a void
// helper returns from the helper only, so the calling test goes on after a failed save.
void set_weekly_digest(const Env& env, bool on) {
  auto s = state::load_settings(env);
  s.weekly_digest = on;
  ASSERT_TRUE(state::save_settings(env, s));
}

// Here "available" tells whether this build can update itself, not whether a newer release exists.
// With nothing newer but an updater present, a later test gets true with a null version.
TEST(UpdateCommands, ABuildWithoutAnUpdaterSectionNeitherChecksNorInstalls) {
  t::World world;
  CmdHost host(world);
  // A fifth element in a row is the refusal the command must give. The picker row sends a command
  // that the main window may call, and gets the ACL's text instead of the updater's own sentence.
  expect_rows(host, {
                        {"main", "update_check", Json::object(),
                         Json{{"available", false}, {"current", "0.4.1"}, {"version", nullptr}, {"notes", nullptr}}},
                        {"main", "update_install", Json::object(), nullptr, "This build doesn't update itself."},
                        {"main", "update_pending", Json::object(), nullptr},
                        {"main", "open_accessibility_settings", Json::object(), nullptr, "Couldn't open Settings."},
                        {"main", "digest_now", Json::object(), nullptr, "Nothing to tell you yet: scan your projects first."},
                        {"picker", "update_install", Json::object(), nullptr, "Command update_install not allowed by ACL"},
                    });
  // A well-formed update pass is accepted even without an updater and simply does nothing; the
  // missing "update-checked" file below shows that. The next two passes are refused for their
  // input, one for a space in place of the T, the other for an unknown loop name.
  EXPECT_EQ(host.pass("update", "2026-03-02T10:00:00"), ok("p"));
  EXPECT_EQ(host.pass("digest", "2026-03-02 10:00:00"), err("p", "\"at\" is a local time, YYYY-MM-DDTHH:MM:SS."));
  EXPECT_EQ(host.pass("weekly", "2026-03-02T10:00:00"), err("p", "A pass's \"loop\" is \"digest\" or \"update\"."));
  EXPECT_FALSE(fs::exists(world.state() / "update-checked"));
  EXPECT_EQ(host.log()["opened"], Json::array());
  // The page hides its update rows by this.
  EXPECT_EQ(host.call(request(2, "main", "app_info"))["value"]["updates"], false);
}

// 12 January 2026 is a Monday in ISO week 3 and 19 January the Monday of week 4, which gives the
// two values expected in "digest-sent".
TEST(DigestCommands, TheLoopShowsMondaysFromNineAndDigestNowAnyDay) {
  t::World world;
  // Sizes are shown in decimal units: 3,000,000,000 bytes read as "3.0 GB" in the note below.
  save_dead_bytes(world.env(), 3'000'000'000);
  CmdHost host(world);
  // The setting is off: no pass shows anything, but the button does.
  EXPECT_EQ(host.pass("digest", "2026-01-12T10:00:00"), ok("p"));
  // The log adds up over the host's whole life, so each later count includes the earlier notes: 0
  // here, 1 after the button, 2 after the first Monday, 3 after the next.
  EXPECT_EQ(host.log()["notified"], Json::array());
  EXPECT_EQ(host.call(request(1, "main", "digest_now")), ok(1));
  // The button leaves no "digest-sent" file, so pressing it doesn't use up the week's automatic
  // digest.
  EXPECT_FALSE(fs::exists(world.state() / "digest-sent"));

  // The host is already running when the setting changes on disk, so a pass has to go by the saved
  // settings of the moment, not by those the host started with.
  set_weekly_digest(world.env(), true);
  host.pass("digest", "2026-01-12T08:59:59");
  EXPECT_EQ(host.log()["notified"].size(), 1u);
  // Nine o'clock sharp already counts. The pass an hour later stays silent because this one has
  // recorded the week, so the log holds the button's note and one from the loop.
  host.pass("digest", "2026-01-12T09:00:00");
  host.pass("digest", "2026-01-12T10:00:00");
  const Json note{{"title", "Your week with DustPail"}, {"body", "3.0 GB nobody will miss"}};
  EXPECT_EQ(host.log()["notified"], Json::array({note, note}));
  EXPECT_EQ(t::read_file(world.state() / "digest-sent"), "2026-W3");
  host.pass("digest", "2026-01-19T09:00:00");  // the next week
  EXPECT_EQ(host.log()["notified"].size(), 3u);
  EXPECT_EQ(t::read_file(world.state() / "digest-sent"), "2026-W4");
}

// A test updater: the release server, the key and the file an install replaces.
struct ReleaseRig {
  // Member order matters: the server and the target are built from dir's path, so dir must come
  // before them. Members are destroyed in reverse, so the server goes before the folder it serves
  // from.
  t::World world;
  t::TempDir dir;
  rel::KeyPair key;
  rel::ReleaseServer server{dir.path()};
  fs::path target = dir.path() / "bin" / "dustpail";
  std::string program = "#!/bin/sh\necho 0.5.0\n";

  // The installed program starts out as the old version with mode 0755. A refused install must
  // leave this text, and a good one must end with the same mode.
  ReleaseRig() { t::write_file(target, "#!/bin/sh\necho 0.4.1\n", 0755); }

  // With no endpoint given, the host asks the rig's own server for latest.json. The server's
  // certificate is self-signed, so it is passed along as the CA for the HTTPS connection to be
  // accepted.
  std::vector<std::string> options(const std::string& endpoint = "") const {
    return {"--update-endpoint", endpoint.empty() ? server.url("latest.json") : endpoint,
            "--update-pubkey",   key.public_base64(),
            "--update-ca",       server.cert().string(),
            "--update-target",   target.string()};
  }
  // Each call starts another host on the same world, so a later host finds the settings and state
  // files an earlier one left.
  std::unique_ptr<CmdHost> host(const std::string& endpoint = "") const {
    return std::make_unique<CmdHost>(world, std::vector<std::pair<std::string, std::string>>{}, options(endpoint));
  }
  std::string site() const { return server.url("").substr(8, server.url("").size() - 9); }
  // The trusted comment must name the same version as the manifest, or the install is refused.
  // Publishing again overwrites both served files, so a running host meets the new release at its
  // next check.
  void publish_good(const std::string& version = "0.5.0", const Json& notes = "Faster scans\nFewer clicks") const {
    server.publish(version, program, key.signature(program, "DustPail " + version), notes);
  }
  // The target's folder holds the target only, with its old text.
  void expect_untouched() const {
    EXPECT_EQ(t::read_file(target), "#!/bin/sh\necho 0.4.1\n");
    // Listing the folder also catches a temporary file left beside the target, which comparing the
    // text alone would miss.
    EXPECT_EQ(t::names_in(target.parent_path()), std::vector<std::string>{"dustpail"});
  }
  // Nothing downloaded stays in the state folder.
  void expect_no_download_left() const {
    for (const auto& name : t::names_in(world.state())) EXPECT_FALSE(name.starts_with(".update-")) << name;
  }
};

TEST(UpdateCommands, NothingNewerIsTheLatestVersion) {
  ReleaseRig r;
  // The release is properly signed and served, so only its version, equal to the running one,
  // keeps it from being offered.
  r.publish_good("0.4.1");
  auto host = r.host();
  expect_rows(*host, {
                         {"main", "update_check", Json::object(),
                          Json{{"available", true}, {"current", "0.4.1"}, {"version", nullptr}, {"notes", nullptr}}},
                         {"main", "update_install", Json::object(), nullptr, "You're on the latest version."},
                     });
  host->pass("update", "2026-03-02T10:00:00");
  EXPECT_EQ(host->call(request(9, "main", "update_pending")), ok(9));
  EXPECT_TRUE(host->events.empty());
  r.expect_untouched();
  EXPECT_EQ(host->call(request(10, "main", "app_info"))["value"]["updates"], true);
}

TEST(UpdateCommands, PlainHttpIsRefused) {
  ReleaseRig r;
  r.publish_good();
  // Same host, port and path as the good endpoint; only the scheme differs.
  const std::string http_endpoint = "http://" + r.site() + "/latest.json";
  auto host = r.host(http_endpoint);
  expect_rows(*host, {
                         {"main", "update_check", Json::object(), nullptr,
                          ("Couldn't reach " + r.site() + " to check for updates.").c_str()},
                         {"main", "update_install", Json::object(), nullptr, ("Couldn't reach " + r.site() + ".").c_str()},
                     });
  // The refusal comes before the question, so the user is never asked about an update that can't
  // be fetched.
  EXPECT_EQ(host->log()["confirms"], Json::array());
  r.expect_untouched();
}

TEST(UpdateCommands, EveryBadReleaseLeavesTheProgramUntouched) {
  ReleaseRig r;
  // This key signs the first case but writes r.key's id into the signature file. The ids therefore
  // match, and only verifying the signature itself can turn the release down.
  const rel::KeyPair other;
  std::array<unsigned char, 8> wrong_id = r.key.id;
  // Flipping one bit makes the id differ from the real one whatever random value the key drew. The
  // signature in that case is otherwise made with the right key.
  wrong_id[7] ^= 0x80;
  // Valid for these exact bytes and this version. Cases that use it must fail for another reason:
  // changed bytes, or a program address that leads to plain HTTP.
  const std::string good_sig = r.key.signature(r.program, "DustPail 0.5.0");
  struct Case {
    const char* name;
    std::string signature;
    std::string served;    // the program file the server hands out
    std::string file_url;  // empty: the server's own https address
  } cases[] = {
      {"signed by another key", other.signature(r.program, "DustPail 0.5.0", "ED", &r.key.id), r.program, ""},
      {"another key id", r.key.signature(r.program, "DustPail 0.5.0", "ED", &wrong_id), r.program, ""},
      {"file changed after signing", good_sig, r.program + "rm -rf ~\n", ""},
      {"an older release's signature", r.key.signature(r.program, "DustPail 0.4.0"), r.program, ""},
      {"legacy Ed signature", r.key.signature(r.program, "DustPail 0.5.0", "Ed"), r.program, ""},
      {"program over http", good_sig, r.program, "http://" + r.site() + "/program.bin"},
      {"redirect to http", good_sig, r.program, r.server.url("redirect-http/program.bin")},
  };
  for (const auto& c : cases) {
    // Every case claims 0.5.0, so none is turned down merely for being no newer than 0.4.1.
    r.server.publish("0.5.0", c.served, c.signature, nullptr, c.file_url);
    auto host = r.host();
    // The user agrees in every case, so the refusal can't be a cancelled question. The new host
    // per case also starts with an empty log, which keeps the restart count separate.
    host->confirm("yes");
    EXPECT_EQ(host->call(request(1, "main", "update_install")),
              err(1, "The update didn't install. Nothing changed; try again later."))
        << c.name;
    EXPECT_EQ(host->log()["restarts"], 0) << c.name;
    r.expect_untouched();
    r.expect_no_download_left();
  }
}

TEST(UpdateCommands, AGoodReleaseIsConfirmedInstalledAndRestarts) {
  ReleaseRig r;
  r.publish_good();
  auto host = r.host();
  // The check's answer has a question mark where the notes had a line break, while the loop's
  // event in the last test keeps the break.
  EXPECT_EQ(host->call(request(1, "main", "update_check")),
            ok(1, Json{{"available", true}, {"current", "0.4.1"}, {"version", "0.5.0"}, {"notes", "Faster scans?Fewer clicks"}}));
  host->confirm("no");
  EXPECT_EQ(host->call(request(2, "main", "update_install")), err(2, "Cancelled. Nothing changed.", "cancelled"));
  r.expect_untouched();
  // The same command works straight after a cancel, so declining must also have given the busy
  // flag back.
  host->confirm("yes");
  EXPECT_EQ(host->call(request(3, "main", "update_install")), ok(3));
  const auto log = host->log();
  EXPECT_EQ(log["restarts"], 1);
  // Both questions are in the log, the declined one first, so index 1 is the one that was
  // accepted.
  ASSERT_EQ(log["confirms"].size(), 2u);
  EXPECT_EQ(log["confirms"][1], (Json{{"title", "Install DustPail 0.5.0?"},
                                      {"message", "DustPail downloads the update, checks its signature, and restarts. "
                                                  "Your settings, snippets and history stay."},
                                      {"button", "Install and restart"}}));
  EXPECT_EQ(t::read_file(r.target), r.program);
  EXPECT_EQ(t::mode_of(r.target), 0755u);
  EXPECT_EQ(t::names_in(r.target.parent_path()), std::vector<std::string>{"dustpail"});
  r.expect_no_download_left();
}

// A restart in the middle of a clean would cut it short: the install holds the busy flag from
// its start through the restart, so it waits for no job and no job or second install starts
// beside it.
TEST(UpdateCommands, AnInstallNeverRunsBesideAJobOrAnotherInstall) {
  ReleaseRig r;
  r.publish_good();
  const fs::path project = r.world.home() / "code" / "deadapp";
  t::node_project(project, 200);
  // A clean preview works from the saved scan, so a real project is scanned and cached before the
  // host starts. The scan's root is the folder above the project.
  state::save_cache(r.world.env(), scan::scan(scan::Options{.env = r.world.env(), .roots = {project.parent_path()}}));
  auto host = r.host();
  int id = 1;
  const auto clean_token = [&] {
    const auto preview = host->call(request(id++, "main", "clean_preview", {{"names", Json::array()}, {"worktrees", false}}));
    EXPECT_TRUE(preview["value"]["token"].is_string()) << preview;
    return preview["value"]["token"];
  };
  // Polls up to 3000 times with 10 ms pauses, about 30 seconds, until the log shows n questions.
  // It is needed because a command sent without waiting reaches its question at a moment the test
  // can't know.
  const auto wait_asked = [&](std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
      if (host->log()["confirms"].size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  // A clean waits on its question.
  const Json first_token = clean_token();
  // "hold" keeps the question open until release() answers it. clean_run itself replies at once,
  // and its outcome arrives later as an event.
  host->confirm("hold");
  EXPECT_EQ(host->call(request(id, "main", "clean_run", {{"token", first_token}})), ok(id));
  ++id;
  EXPECT_EQ(host->call(request(id, "main", "update_install")), err(id, std::string(kBusySentence), "busy"));
  ++id;
  EXPECT_EQ(host->release("no"), ok("r", true));
  // Taking the event waits for the clean to end before an install is tried. The count of one
  // question after it shows that the busy install was refused without asking.
  EXPECT_EQ(host->take_event("clean://error")["payload"], (Json{{"error", "Cancelled. Nothing was deleted."}, {"kind", "cancelled"}}));
  EXPECT_EQ(host->log()["confirms"].size(), 1u);
  r.expect_untouched();

  // An install waits on its question.
  host->confirm("hold");
  const int install = id++;
  // Sent without waiting for the reply: the install answers only after its question, which this
  // test must release itself. The reply is collected by its id further down.
  host->send(request(install, "main", "update_install"));
  ASSERT_TRUE(wait_asked(2));
  // A preview is still allowed while the install holds the flag; only starting a run, a scan or
  // another install is refused.
  const Json token = clean_token();
  EXPECT_EQ(host->call(request(id, "main", "update_install")), err(id, std::string(kBusySentence), "busy"));
  ++id;
  EXPECT_EQ(host->call(request(id, "main", "clean_run", {{"token", token}})), err(id, std::string(kBusySentence), "busy"));
  ++id;
  EXPECT_EQ(host->call(request(id, "main", "scan_start")), err(id, std::string(kBusySentence), "busy"));
  ++id;
  EXPECT_EQ(host->release("yes"), ok("r", true));
  EXPECT_EQ(host->answer(install), ok(install));
  EXPECT_EQ(host->log()["restarts"], 1);
  EXPECT_EQ(host->log()["confirms"].size(), 2u);
  EXPECT_EQ(t::read_file(r.target), r.program);
  // The first clean was cancelled and the second refused, so nothing may have been deleted.
  EXPECT_TRUE(fs::exists(project / "node_modules"));
}

TEST(UpdateCommands, TheLoopChecksOnceADayAndAnnouncesEachVersionOnce) {
  ReleaseRig r;
  r.publish_good();
  auto host = r.host();
  EXPECT_EQ(host->call(request(1, "main", "update_pending")), ok(1));
  host->pass("update", "2026-03-02T10:00:00");
  const Json pending{{"version", "0.5.0"}, {"notes", "Faster scans\nFewer clicks"}};
  // Each pass that really checks sends this event, even for a version already announced; only the
  // desktop notification is limited to one per version.
  EXPECT_EQ(host->take_event("update://available")["payload"], pending);
  EXPECT_EQ(host->call(request(2, "main", "update_pending")), ok(2, pending));
  const Json note{{"title", "DustPail 0.5.0 is ready"}, {"body", "Open DustPail to see what's new and install it."}};
  EXPECT_EQ(host->log()["notified"], Json::array({note}));
  EXPECT_EQ(t::read_file(r.world.state() / "update-notified"), "0.5.0");

  // If this early pass did check, its extra event would be taken in place of the next one, and the
  // 0.6.0 comparison below would then get a 0.5.0 payload.
  host->pass("update", "2026-03-03T09:59:59");  // 86,399 s later: not yet
  host->pass("update", "2026-03-03T10:00:00");  // a day later: checked, no second notification
  EXPECT_EQ(host->take_event("update://available")["payload"], pending);
  EXPECT_EQ(host->log()["notified"].size(), 1u);

  // The new version differs from the one in "update-notified", so the pass a day later notifies
  // again. Null notes stay null in the event.
  r.publish_good("0.6.0", nullptr);
  host->pass("update", "2026-03-04T10:00:00");
  EXPECT_EQ(host->take_event("update://available")["payload"], (Json{{"version", "0.6.0"}, {"notes", nullptr}}));
  EXPECT_EQ(host->log()["notified"].size(), 2u);
  host->finish();
  EXPECT_TRUE(std::none_of(host->events.begin(), host->events.end(),
                           [](const Json& e) { return e["event"] == "update://available"; }));

  // The setting off: no check at all.
  auto s = state::load_settings(r.world.env());
  s.update_check = false;
  ASSERT_TRUE(state::save_settings(r.world.env(), s));
  // A last check at 0 makes the next one long overdue, so only the setting can hold the pass back.
  // The unchanged "0" at the end shows that no check was recorded.
  t::write_file(r.world.state() / "update-checked", "0");
  auto quiet = r.host();
  quiet->pass("update", "2026-03-09T10:00:00");
  EXPECT_EQ(t::read_file(r.world.state() / "update-checked"), "0");
}

}  // namespace
}  // namespace dustpail::app
