// The Updater's hold on the install state and the game folder's own small folders; the record
// and the file work are in state.cpp.

#include "core/base/paths.h"
#include "core/updater/state.h"
#include "core/updater/updater.h"

namespace qv::updater {

fs::path Updater::stateDir() const {
  return StateDir(toPath(opt.MemoryDir), toPath(opt.Root));
}

Error Updater::saveState() {
  std::string encoded;
  {
    // Encoded under mu so that a save sees one consistent state while workers add entries;
    // the disk work happens outside it.
    std::lock_guard lk(mu);
    if (!installState) return {};
    encoded = encodeState(*installState);
    dirty = false;
  }
  return saveStateFile(stateDir(), encoded);
}

void Updater::saveIfDirty() {
  bool changed;
  {
    std::lock_guard lk(mu);
    changed = dirty;
  }
  if (changed) saveState();
}

Error Updater::Prepare() {
  return prepareFolder(toPath(opt.Root));
}

fs::path Updater::tmpDir() const {
  return tmpDirOf(toPath(opt.Root));
}

void Updater::dropTmp() {
  dropTmpOf(toPath(opt.Root));
}

}  // namespace qv::updater
