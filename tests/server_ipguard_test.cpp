// The IP guard: counting failures per address, the ban after the eleventh, and its
// expiry, on an injected clock.
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhttp.h"
#include "tests/support/testserver.h"
#include "util/datetime.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr double kMinute = 1.0 / 1440;

class IpGuardTest : public ::testing::Test {
 protected:
  IpGuardTest() {
    initServerPaths();
    setClockForTests([this] { return now; });
    srv = std::make_unique<TWebSrv>();
  }
  ~IpGuardTest() override { setClockForTests(nullptr); }

  bool chk(const std::string& act, const std::string& ip = "10.0.0.1") {
    TRequestInfo req;
    req.remoteIP = ip;
    TResponseInfo res;
    TWebRes wr(req, res, nullptr, srv.get());
    return srv->chkIp(wr, act);
  }
  std::string state(const std::string& ip = "10.0.0.1") {
    std::string v = srv->IpList.values(ip);
    return cutItem(v, ";");
  }
  std::string log() { return home.read("log/tessaro_" + fmtYmd(now) + ".log"); }

  TempHome home;
  TDateTime now = 46000.5;
  std::unique_ptr<TWebSrv> srv;
};

TEST_F(IpGuardTest, EleventhFailureBans) {
  for (int i = 1; i <= 10; ++i) {
    now += kMinute;
    EXPECT_TRUE(chk("e"));
    EXPECT_EQ(state(), std::to_string(i));
    EXPECT_TRUE(chk("c"));
  }
  EXPECT_EQ(log().find("IP banned"), std::string::npos);
  now += kMinute;
  EXPECT_TRUE(chk("e"));  // the eleventh failure itself still passes ...
  EXPECT_EQ(state(), "x");
  EXPECT_NE(log().find(" 10.0.0.1 Err: IP banned\r\n"), std::string::npos) << log();
  EXPECT_FALSE(chk("c"));  // ... and from then on the address is refused
  EXPECT_FALSE(chk("e"));  // a failure while banned is not counted
  EXPECT_EQ(state(), "x");
  // Other addresses are not affected.
  EXPECT_TRUE(chk("c", "10.0.0.2"));
  EXPECT_EQ(srv->IpList.indexOfName("10.0.0.2"), -1);
}

TEST_F(IpGuardTest, BanLastsTheWindowFromTheEleventhFailureOnly) {
  for (int i = 0; i < 11; ++i) chk("e");
  TDateTime banned = now;
  now = banned + 100 * kMinute;
  EXPECT_FALSE(chk("c"));  // checks during the ban do not prolong it
  now = banned + 120 * kMinute;
  EXPECT_FALSE(chk("c"));
  now = banned + 121 * kMinute;
  EXPECT_TRUE(chk("c"));
  EXPECT_EQ(srv->IpList.indexOfName("10.0.0.1"), -1);
  EXPECT_TRUE(chk("e"));
  EXPECT_EQ(state(), "1");
}

TEST_F(IpGuardTest, FailuresFarApartNeverAccumulate) {
  for (int i = 0; i < 15; ++i) {
    EXPECT_TRUE(chk("e"));
    EXPECT_EQ(state(), "1");
    now += 121 * kMinute;
  }
  // Failures within the window do, since each renews the time.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(chk("e"));
    now += 100 * kMinute;
  }
  EXPECT_EQ(state(), "5");
}

TEST_F(IpGuardTest, DropAndMalformedEntries) {
  chk("e");
  chk("e");
  EXPECT_TRUE(chk("d"));
  EXPECT_EQ(srv->IpList.indexOfName("10.0.0.1"), -1);
  // "d" without an entry counts a failure.
  EXPECT_TRUE(chk("d"));
  EXPECT_EQ(state(), "1");
  // An entry without a readable time has expired.
  srv->IpList.setValue("10.0.0.3", "x");
  EXPECT_TRUE(chk("c", "10.0.0.3"));
  EXPECT_EQ(srv->IpList.indexOfName("10.0.0.3"), -1);
  // The stored time reads back as the moment of the failure.
  chk("e", "10.0.0.4");
  std::string v = srv->IpList.values("10.0.0.4");
  cutItem(v, ";");
  EXPECT_NEAR(static_cast<double>(toFloat(v)), now, 1e-8);
}

TEST_F(IpGuardTest, ConcurrentFailuresAreAllCounted) {
  std::vector<std::thread> pool;
  for (int t = 0; t < 5; ++t)
    pool.emplace_back([this] {
      for (int i = 0; i < 2; ++i) chk("e", "10.9.9.9");
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(state("10.9.9.9"), "10");
  EXPECT_TRUE(chk("c", "10.9.9.9"));
  chk("e", "10.9.9.9");
  EXPECT_FALSE(chk("c", "10.9.9.9"));
}

// Through the listener: the handler's address is the client's, and Start forgets bans.
TEST(IpGuardListenerTest, BansTheClientAddressUntilRestart) {
  TestServer ts;
  TestServer::handler() = [](TWebRes& wr) {
    if (!wr.Ws->chkIp(wr, "c")) {
      wr.Res.contentText = "banned";
    } else {
      if (wr.rParam("fail") == "1") wr.Ws->chkIp(wr, "e");
      wr.Res.contentText = "ok";
    }
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(c.get(ts.url("/?fail=1")).body, "ok");
  EXPECT_EQ(c.get(ts.url("/")).body, "banned");
  EXPECT_NE(ts.srv->IpList.values("127.0.0.1").find("x;"), std::string::npos);
  ASSERT_TRUE(ts.srv->Start());
  EXPECT_EQ(c.get(ts.url("/")).body, "ok");
}

}  // namespace
