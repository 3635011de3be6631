#include "core/http/castore.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "core/http/transport.h"
#include "testing/testutil.h"

namespace qv::http {
namespace {

namespace fs = std::filesystem;

// Each case lays out real files under a folder standing for "/" and looks the store up there.
TEST(CaStore, FoundInTheFamiliesPlacesInOrder) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::vector<std::string> files;          // under the root; "x/" is a folder
    std::map<std::string, std::string> env;  // "@" stands for the root
    std::string file, dir;                   // expected, under the root; both empty: none found
  };
  const Case cases[] = {
      {"debian, ubuntu, arch, steamos",
       {"etc/ssl/certs/ca-certificates.crt", "etc/ssl/certs/5ad8a5d6.0", "etc/ssl/cert.pem"},
       {},
       "etc/ssl/certs/ca-certificates.crt",
       ""},
      {"fedora, rhel",
       {"etc/pki/tls/certs/ca-bundle.crt", "etc/ssl/cert.pem"},
       {},
       "etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"opensuse",
       {"etc/ssl/ca-bundle.pem", "etc/ssl/certs/5ad8a5d6.0"},
       {},
       "etc/ssl/ca-bundle.pem",
       ""},
      {"cert.pem alone", {"etc/ssl/cert.pem"}, {}, "etc/ssl/cert.pem", ""},
      {"hashed folder alone",
       {"etc/ssl/certs/5ad8a5d6.0", "etc/ssl/certs/README"},
       {},
       "",
       "etc/ssl/certs"},
      {"a folder without hashed names is no store",
       {"etc/ssl/certs/README", "etc/ssl/certs/x.pem"},
       {},
       "",
       ""},
      {"a bundle's name that is a folder is no store",
       {"etc/ssl/certs/ca-certificates.crt/"},
       {},
       "",
       ""},
      {"nothing at all", {}, {}, "", ""},
      {"SSL_CERT_FILE first",
       {"etc/ssl/certs/ca-certificates.crt", "opt/mine.pem"},
       {{"SSL_CERT_FILE", "@/opt/mine.pem"}},
       "opt/mine.pem",
       ""},
      {"SSL_CERT_DIR first",
       {"etc/ssl/certs/ca-certificates.crt", "opt/certs/0123abcd.1"},
       {{"SSL_CERT_DIR", "@/opt/certs"}},
       "",
       "opt/certs"},
      {"both variables",
       {"opt/mine.pem", "opt/certs/0123abcd.0"},
       {{"SSL_CERT_FILE", "@/opt/mine.pem"}, {"SSL_CERT_DIR", "@/opt/certs"}},
       "opt/mine.pem",
       "opt/certs"},
      {"a variable naming nothing falls through",
       {"etc/pki/tls/certs/ca-bundle.crt"},
       {{"SSL_CERT_FILE", "@/opt/gone.pem"}, {"SSL_CERT_DIR", "@/opt/none"}},
       "etc/pki/tls/certs/ca-bundle.crt",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    for (const std::string& f : c.files) {
      if (f.ends_with('/'))
        fs::create_directories(root / f);
      else
        root.write(f, pem);
    }
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::string();
      std::string v = it->second;
      return v.starts_with('@') ? (root.path() / v.substr(2)).string() : v;
    };
    auto got = findCaStore(root.path(), env);
    if (c.file.empty() && c.dir.empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->file, c.file.empty() ? "" : (root.path() / c.file).string());
    EXPECT_EQ(got->dir, c.dir.empty() ? "" : (root.path() / c.dir).string());
  }
}

#if !defined(_WIN32) && defined(CPPHTTPLIB_OPENSSL_SUPPORT)
// The store that SSL_CERT_FILE names is the one the transport trusts: a loopback HTTPS server
// whose certificate is its own CA answers, which no store built into a library would allow. The
// store is looked up once per process, so each lookup runs in a child of its own.
TEST(CaStoreDeathTest, TheTransportTrustsTheStoreFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string openssl = testing::findProgram("openssl").string();
  if (openssl.empty()) GTEST_SKIP() << "no openssl program";
  testing::TempDir d;
  const std::string cert = (d / "cert.pem").string(), key = (d / "key.pem").string();
  auto made = testing::runProgram(
      openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_EQ(made.status, 0) << made.out;
  httplib::SSLServer svr(cert.c_str(), key.c_str());
  svr.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto get = [&](const std::string& store) {
    ::setenv("SSL_CERT_FILE", store.c_str(), 1);
    TransportSettings s;
    s.proxy = nullptr;
    Transport t(s);
    Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port) + "/x";
    auto resp = t.open(req, {});
    std::exit(resp && (*resp)->status() == 200 ? 0 : 1);
  };
  EXPECT_EXIT(get(cert), ::testing::ExitedWithCode(0), "");
  // A store without that CA refuses the same server.
  std::string other = d.write("other.pem", "").string();
  EXPECT_EXIT(get(other), ::testing::ExitedWithCode(1), "");
  svr.stop();
  serving.join();
}
#endif

}  // namespace
}  // namespace qv::http
