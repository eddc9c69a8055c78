/*
 * Runs a Python HTTP service as a child process for the lifetime of one object. The two sides
 * share a temporary directory: the parent writes the routes to script.json, and log.jsonl holds
 * one JSON object per line for the requests received. The constructor writes the script, spawns
 * the child and blocks until a line on the child's standard output names the port. After that
 * SetRoutes replaces the script and Requests parses the log afresh. Shutdown ends the child first
 * and removes the directory after it.
 */
#include "tests/cpp/fake_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvane::testing {

namespace {

// Found from this source file's own path: two steps up from tests/cpp/fake_service.cpp is tests,
// which holds the script's directory. A relative __FILE__ makes the result depend on the working
// directory.
std::string ScriptPath() {
  std::filesystem::path here(__FILE__);
  return (here.parent_path().parent_path() / "fake_service" / "fake_service.py").string();
}

// The text goes to a sibling file that is then renamed over the target, so that a reader sees the
// old text or the whole new one, never half of it. The inner scope closes the stream, and so
// flushes it, before the rename.
void WriteText(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, path);
}

// A missing member and one that is not a string both give "". The length is passed on so that a
// text with a NUL inside is not cut there. v must be a JSON object.
std::string Member(const rapidjson::Value& v, const char* name) {
  auto it = v.FindMember(name);
  return it != v.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                       : std::string();
}

// bits is the number of unread bits beyond one whole byte, so it starts at -8. For "TQ==", T (19)
// makes it -2 and Q (16) makes it 4; value is then 1232, and 1232 >> 4 is 77, the letter M. The
// "=" is not in the alphabet and ends the loop.
std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) break;
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

bool LoggedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

// The first match wins when a header was sent twice. A header sent with an empty value also gives
// "", which HasHeader tells apart from an absent one.
std::string LoggedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

FakeService::FakeService(const std::string& routes_json, FakeServiceOptions options) : tls_(options.tls) {
  char pattern[] = "/tmp/fake-service-cpp-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  script_ = dir_ + "/script.json";
  log_ = dir_ + "/log.jsonl";
  // The script has to exist before the child starts, since the child gets its path on the command
  // line.
  SetRoutes(routes_json);

  const char* python = std::getenv("PYTHON");
  // The service needs only the standard library: without the site module
  // (-S) it starts in about two thirds of the time.
  std::vector<std::string> args = {python && *python ? python : "python3", "-S", ScriptPath(), "--script", script_,
                                   "--log", log_, "--sigint-pid", std::to_string(getpid())};
  if (options.tls) args.insert(args.end(), {"--tls", "--cert-subject", options.cert_subject, "--cert-san", options.cert_san});
  if (options.proxy) args.push_back("--proxy");
  if (!options.proxy_auth.empty()) {
    args.push_back("--proxy-auth");
    args.push_back(options.proxy_auth);
  }
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 puts on its
  // standard output stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's own write end open, a child that dies early would never show as end of file,
  // and the loop below would run into its time limit.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start the fake service");
  }
  // The service prints one JSON line with its port once it listens. Python
  // starts slowly on a loaded machine: wait generously.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // The 60 s limit holds for each poll, not for the whole start. A timeout, an end of file or a
  // read error leaves the line as it is, and the parse below then decides.
  while (line.find('\n') == std::string::npos) {
    const int ready = poll(&pfd, 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    char buffer[512];
    const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  rapidjson::Document info;
  info.Parse(line.c_str());
  if (info.HasParseError() || !info.IsObject() || !info.HasMember("port")) {
    // The destructor does not run for an object whose constructor throws, so the child and the
    // directory are cleared away here.
    Shutdown();
    throw std::runtime_error("the fake service did not start: " + line);
  }
  port_ = info["port"].GetInt();
  cert_path_ = Member(info, "cert");
}

FakeService::~FakeService() { Shutdown(); }

// Can run twice: pid_ and dir_ are reset once dealt with, so a second call finds nothing to do.
void FakeService::Shutdown() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Killed when it has not ended 10 s after the request, so that no test
    // waits for it forever (the Python controller does the same).
    int status = 0;
    pid_t ended = 0;
    for (int ms = 0; ms < 10000 && ended == 0; ++ms) {
      // WNOHANG gives 0 while the child still runs. An error other than EINTR leaves the loop with
      // a negative value, which also skips the SIGKILL.
      ended = waitpid(pid_, &status, WNOHANG);
      if (ended < 0 && errno == EINTR) ended = 0;
      if (ended == 0) usleep(1000);
    }
    if (ended == 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  // The service's own files (its certificate too) are inside dir_.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  dir_.clear();
  cert_path_.clear();
}

std::string FakeService::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

// routes_json is pasted in unchecked and must be the text of a JSON array.
void FakeService::SetRoutes(const std::string& routes_json) { WriteText(script_, "{\"routes\": " + routes_json + "}"); }

// Reads the log from its start on each call, so a later call returns the earlier requests too. A
// line that does not parse, such as one only half written, is skipped.
std::vector<LoggedRequest> FakeService::Requests() const {
  std::vector<LoggedRequest> requests;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (d.HasParseError() || !d.IsObject()) continue;
    LoggedRequest r;
    r.method = Member(d, "method");
    r.target = Member(d, "target");
    r.path = Member(d, "path");
    r.query = Member(d, "query");
    r.body = Member(d, "body");
    // Base64 carries bytes that a JSON text could not hold, such as a gzip stream.
    r.raw_body = FromBase64(Member(d, "body_base64"));
    r.gzip = d.HasMember("gzip") && d["gzip"].IsBool() && d["gzip"].GetBool();
    r.proxied = d.HasMember("proxied") && d["proxied"].IsBool() && d["proxied"].GetBool();
    r.route = d.HasMember("route") && d["route"].IsInt() ? d["route"].GetInt() : -1;
    if (d.HasMember("headers") && d["headers"].IsArray()) {
      for (const auto& h : d["headers"].GetArray())
        if (h.IsArray() && h.Size() == 2 && h[0].IsString() && h[1].IsString())
          r.headers.emplace_back(h[0].GetString(), h[1].GetString());
    }
    requests.push_back(std::move(r));
  }
  return requests;
}

}  // namespace corvane::testing
