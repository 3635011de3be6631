#pragma once

// The bridge between the page and the bound operations, whatever draws the window: window.qv's
// script around the window's transport, and the dispatch of the page's messages. A call runs on
// a worker thread of its own and its answer goes back to the UI thread through the backend's
// post hook; the backend only carries its messages and says whether the sender may be answered.
//
// Threads: bind, post and spawn from any thread; receive and emit-delivery on the UI thread (the
// thread the backend's hooks run on). join() once no more work is posted.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace qv::shell {

// window.qv for a top document: the shared script (shell/bridge.js) applied to the window's
// transport, two JavaScript functions: post(text) sends a message, listen(fn) registers fn for
// the answers and events.
std::string bridgeScript(std::string_view post, std::string_view listen);

class Bridge {
 public:
  struct Hooks {
    // Queues fn for the UI thread; false once the window's loop has ended (fn is dropped).
    std::function<bool(std::function<void()>)> post;
    // UI thread: hands one answer or event (JSON text) to the page.
    std::function<void(const std::string&)> deliver;
    // Any thread: a worker has ended (a loop waiting for one may look again).
    std::function<void()> wake;
    // One log line.
    std::function<void(const std::string&)> log;
  };

  // What the page may ask of the window besides calls; run on the UI thread.
  struct WindowActions {
    std::function<void(const std::string& url)> open;  // an http(s) address (already checked)
    std::function<void()> minimise, close, drag;
    std::function<void()> shown;  // the page has painted its first frame
  };

  explicit Bridge(Hooks hooks);
  ~Bridge();  // joins
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void bind(std::string name, Operation op);

  // One message from the page. allowed: it came from the top document of one of the app's
  // pages; from anything else it is refused and logged (document names the sender), and a call
  // still settles with "call refused".
  void receive(std::string_view text, bool allowed, std::string_view document,
               const WindowActions& window);

  // An event for the page, from any thread.
  void emit(std::string_view name, std::string_view json);

  // Starts fn on a worker thread of its own; the flag is set once fn has returned.
  std::shared_ptr<const std::atomic<bool>> spawn(std::function<void()> fn);

  // Waits for every worker (including the ones they started).
  void join();

 private:
  Hooks hooks_;
  std::mutex mu_;  // guards ops_ and workers_
  std::map<std::string, Operation> ops_;
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

}  // namespace qv::shell
