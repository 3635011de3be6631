/*
 * Carries the page's messages to the bound operations and their answers back as JSON text. A
 * message is parsed and checked first; a call then gets a worker thread, while a window action
 * runs at once on the receiving thread. Answers and events both come back through the post hook
 * and reach the page by the deliver hook. One mutex covers the operations and the worker list, and
 * it is released before an operation runs.
 */
#include "shell/bridge.h"

#include "core/base/embed.h"
#include "shell/core.h"

namespace qv::shell {

namespace scripts {
const EmbeddedFile* files();  // bridge.js, embedded by CMake
}

std::string bridgeScript(std::string_view post, std::string_view listen) {
  std::string_view bridge;
  // The list ends at the entry whose name is null.
  for (const EmbeddedFile* f = scripts::files(); f->name; ++f)
    if (std::string_view(f->name) == "bridge.js") bridge = f->bytes();
  // With P and L as the two functions the result is "(<bridge.js>)(P, L);": the first parentheses
  // make the script an expression that can be called at once.
  std::string s = "(";
  s += bridge;
  s += ")(";
  s += post;
  s += ", ";
  s += listen;
  s += ");";
  return s;
}

Bridge::Bridge(Hooks hooks) : hooks_(std::move(hooks)) {}

Bridge::~Bridge() {
  join();
}

void Bridge::bind(std::string name, Operation op) {
  std::lock_guard lock(mu_);
  ops_[std::move(name)] = std::move(op);
}

void Bridge::receive(std::string_view text, bool allowed, std::string_view document,
                     const WindowActions& window) {
  auto msg = parseMessage(text);
  if (!msg) return;
  if (!allowed) {
    if (hooks_.log)
      hooks_.log("окно: вызов со страницы " +
                 (document.empty() ? std::string("?") : std::string(document)) + " отклонён");
    // A refused call still settles, so no promise of the page waits forever.
    if (msg->kind == Message::Kind::Call && msg->id)
      hooks_.deliver(replyText(*msg->id, std::unexpected(Error::text("call refused"))));
    return;
  }
  auto run = [](const std::function<void()>& fn) {
    if (fn) fn();
  };
  switch (msg->kind) {
    case Message::Kind::Call: {
      Operation op;
      {
        // The operation is copied out under the lock and runs without it, so a slow one doesn't
        // hold up bind or spawn.
        std::lock_guard lock(mu_);
        if (auto it = ops_.find(msg->name); it != ops_.end()) op = it->second;
      }
      spawn([this, m = std::move(*msg), op] {
        Result<std::string> r =
            op ? op(m.args)
               : Result<std::string>(std::unexpected(Error::text("unknown operation " + m.name)));
        // A call without an id still runs; only its answer is dropped.
        if (m.id) hooks_.post([this, reply = replyText(*m.id, r)] { hooks_.deliver(reply); });
      });
      break;
    }
    case Message::Kind::Open:
      if (webAddress(msg->url) && window.open) window.open(msg->url);
      break;
    case Message::Kind::Minimise:
      run(window.minimise);
      break;
    case Message::Kind::Close:
      run(window.close);
      break;
    case Message::Kind::Drag:
      run(window.drag);
      break;
    case Message::Kind::Shown:
      run(window.shown);
      break;
  }
}

void Bridge::emit(std::string_view name, std::string_view json) {
  hooks_.post([this, text = eventText(name, json)] { hooks_.deliver(text); });
}

std::shared_ptr<const std::atomic<bool>> Bridge::spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Forgets the workers that have ended, so the list doesn't grow with each call.
  std::erase_if(workers_, [](Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::jthread([this, fn = std::move(fn), done] {
                        fn();
                        // The flag is set before wake, so a loop that wakes up finds it already
                        // true.
                        done->store(true);
                        if (hooks_.wake) hooks_.wake();
                      }),
                      done});
  return done;
}

void Bridge::join() {
  // A worker may start another (onStartup calls into the shell), so join until none is left.
  for (;;) {
    // The threads are joined outside the lock, when clear destroys them: a running worker may need
    // mu_ to spawn another, and waiting for it with mu_ held would deadlock.
    std::vector<Worker> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    if (workers.empty()) return;
    workers.clear();
  }
}

}  // namespace qv::shell
