// The archive over a byte range of the source, read with libzip through a callback source, so
// nothing of the archive is copied into memory for the file case.

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/base/strings.h"
#include "core/payload/payload.h"
#include "core/payload/source.h"
#include "platform/file.h"

namespace qv::payload {

using detail::Source;

namespace {

// libzip's view of the archive window [base, base + len) of the source. Its address is handed
// to libzip, so it lives inside Reader::Impl, which never moves.
struct Window {
  const Source* src = nullptr;
  std::uint64_t base = 0;
  std::uint64_t len = 0;
  // Relative to base, so the source offset is base + pos: with base 3 and pos 10 the next byte
  // comes from source offset 13.
  std::uint64_t pos = 0;
  // A failed command leaves its reason here before returning -1; libzip then fetches it with
  // ZIP_SOURCE_ERROR.
  zip_error_t err{};
};

zip_int64_t windowCallback(void* ud, void* data, zip_uint64_t n, zip_source_cmd_t cmd) {
  auto* w = static_cast<Window*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      w->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Returning 0 tells libzip the data has ended. The check also keeps len - pos below from
      // wrapping around.
      if (w->pos >= w->len) return 0;
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, w->len - w->pos));
      auto r = w->src->readAt(static_cast<char*>(data), want, w->base + w->pos);
      if (!r) {
        // The source's own error goes no further than this; callers see libzip's text for a read
        // error with EIO.
        zip_error_set(&w->err, ZIP_ER_READ, EIO);
        return -1;
      }
      w->pos += *r;
      return static_cast<zip_int64_t>(*r);
    }
    case ZIP_SOURCE_CLOSE:
    // Nothing to release here: the window belongs to Impl, which drops the zip handle before
    // itself.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (n < sizeof(zip_stat_t)) {
        zip_error_set(&w->err, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      // Only the size is filled in, and valid says so, which keeps libzip from trusting the other
      // fields.
      zip_stat_init(st);
      st->size = w->len;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&w->err, data, n);
    case ZIP_SOURCE_SEEK: {
      // libzip works out the target from its whence and offset, bounds it by len and writes any
      // error to err, so pos cannot leave the window.
      zip_int64_t p = zip_source_seek_compute_offset(w->pos, w->len, data, n, &w->err);
      if (p < 0) return -1;
      w->pos = static_cast<std::uint64_t>(p);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(w->pos);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&w->err, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Discarding closes the handle without trying to write anything back, and gives up the source the
// handle owns.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// A directory record together with its position in the archive. Members are opened by that
// position, not by name, so a repeated name opens the same entry whose sizes are recorded here.
struct Entry {
  zip_uint64_t index = 0;
  Member m;
};

// Wraps the platform's error with %w, so callers can test a missing member with is() just as they
// test a missing file.
Error notExist(std::string_view name) {
  return Error::msg("%s %s: %w", {"open", name, platform::errNotExist()});
}

Error tooLarge(std::string_view name) {
  return Error::msg("%s: слишком большой файл", {name});
}

}  // namespace

// Shared by the Reader and each opened ZipFile, so the archive and its source outlive the Reader
// while a stream is still in use. The index, loc and unreachable are filled before a Reader exists
// and not changed afterwards, which is why they are read without the mutex.
struct Reader::Impl {
  std::unique_ptr<Source> src;
  Window win;
  Location loc;
  // The transparent comparator lets find() take a string_view without building a string. The
  // ordering also gives members() its order by name.
  std::map<std::string, Entry, std::less<>> index;
  std::vector<std::string> unreachable;

  // Guards zip and every libzip call on it or its files, win.pos, and closing src.
  std::mutex mu;
  std::unique_ptr<zip_t, ZipDiscard> zip;
  bool closed = false;

  Impl() { zip_error_init(&win.err); }
  ~Impl() {
    zip.reset();  // before the window and the source it reads
    zip_error_fini(&win.err);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The pointer stays good as long as Impl lives, since the map no longer changes once the archive
  // is open.
  const Entry* find(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second;
  }
};

namespace {

using Impl = Reader::Impl;

// One opened member; all its calls go through the archive's mutex.
class ZipFile {
 public:
  ZipFile(std::shared_ptr<Impl> r, zip_file_t* f) : r_(std::move(r)), f_(f) {}
  // There is no check of closed, because the file has to be released even after Close. The lock
  // ends with this body, before r_ is dropped, so the mutex is unlocked by the time Impl may be
  // destroyed.
  ~ZipFile() {
    std::lock_guard lock(r_->mu);
    zip_fclose(f_);
  }
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  // The flags choose what is read: 0 gives decompressed content, ZIP_FL_COMPRESSED the bytes as
  // they lie in the archive. The error text is taken while the lock is held, since it belongs to
  // the shared handle.
  static Result<std::unique_ptr<ZipFile>> open(const std::shared_ptr<Impl>& r, const Entry& e,
                                               zip_flags_t flags) {
    std::lock_guard lock(r->mu);
    if (r->closed) return fail(Error::msg("%s: %w", {e.m.name, Error::text("payload closed")}));
    zip_file_t* f = zip_fopen_index(r->zip.get(), e.index, flags);
    if (!f) return fail(Error::msg("%s: %w", {e.m.name, Error::text(zip_strerror(r->zip.get()))}));
    return std::make_unique<ZipFile>(r, f);
  }

  // Reads until n bytes or the end; at offset when given (stored members only).
  Result<std::size_t> read(char* buf, std::size_t n, std::optional<std::uint64_t> offset,
                           std::string_view name) {
    // One lock covers both the seek and the whole loop, so no other thread can move this file in
    // between.
    std::lock_guard lock(r_->mu);
    if (r_->closed) return fail(Error::msg("%s: %w", {name, Error::text("payload closed")}));
    if (offset && zip_fseek(f_, static_cast<zip_int64_t>(*offset), SEEK_SET) != 0)
      return fail(Error::msg("%s: %w", {name, Error::text(zip_file_strerror(f_))}));
    std::size_t done = 0;
    // zip_fread may return less than asked, so a short count is not taken for the end; only 0 is.
    while (done < n) {
      zip_int64_t k = zip_fread(f_, buf + done, n - done);
      if (k < 0) return fail(Error::msg("%s: %w", {name, Error::text(zip_file_strerror(f_))}));
      if (k == 0) break;
      done += static_cast<std::size_t>(k);
    }
    return done;
  }

 private:
  std::shared_ptr<Impl> r_;
  zip_file_t* f_;
};

// Sequential reading only: it passes no offset, so the position is the one libzip keeps in the
// open file.
class MemberStream final : public Stream {
 public:
  MemberStream(std::unique_ptr<ZipFile> f, std::string name)
      : f_(std::move(f)), name_(std::move(name)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    return f_->read(buf, n, std::nullopt, name_);
  }

 private:
  std::unique_ptr<ZipFile> f_;
  std::string name_;
};

// A stored member read in place through the archive window.
class StoredStream final : public SeekStream {
 public:
  StoredStream(std::unique_ptr<ZipFile> f, std::string name, std::uint64_t size)
      : f_(std::move(f)), name_(std::move(name)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) override {
    // Must come before the subtraction, which would wrap for an offset past the end.
    if (offset >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    return f_->read(buf, n, offset, name_);
  }

 private:
  std::unique_ptr<ZipFile> f_;
  std::string name_;
  std::uint64_t size_;
};

// Serves a member that cannot be read in place, from content that Seeker has already read whole.
class MemoryStream final : public SeekStream {
 public:
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_.size(); }
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) override {
    if (n == 0 || offset >= data_.size()) return 0;  // buf may be null when nothing is asked
    std::size_t k = std::min<std::uint64_t>(n, data_.size() - offset);
    std::memcpy(buf, data_.data() + offset, k);
    return k;
  }

 private:
  std::string data_;
};

// Shows a byte range of another stream, which it owns, as a stream starting at 0. Offset 299990
// and length 100 over 300000 bytes give off_ 299990 and len_ 10.
class SectionStream final : public SeekStream {
 public:
  SectionStream(std::unique_ptr<SeekStream> s, std::uint64_t offset, std::uint64_t length)
      : s_(std::move(s)) {
    std::uint64_t size = s_->size();
    // The offset is clamped first so that size - off_ cannot go below zero; a start past the end
    // gives an empty section.
    off_ = std::min(offset, size);
    len_ = std::min(length, size - off_);
  }
  std::uint64_t size() const override { return len_; }
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) override {
    if (offset >= len_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - offset));
    return s_->readAt(buf, n, off_ + offset);
  }

 private:
  std::unique_ptr<SeekStream> s_;
  std::uint64_t off_ = 0, len_ = 0;
};

// Finds the archive in the source and points the window at it. Moving the unique_ptr into Impl
// leaves the Source object where it is, so win.src stays valid.
Result<Reader> openOver(std::unique_ptr<Source> src) {
  auto loc = detail::locate(*src);
  if (!loc) return fail(errNoPayload());
  auto impl = std::make_shared<Impl>();
  impl->src = std::move(src);
  impl->loc = *loc;
  impl->win.src = impl->src.get();
  impl->win.base = loc->offset;
  impl->win.len = loc->length;
  return Reader::openArchive(std::move(impl));
}

}  // namespace

// Opens the archive through the window and builds the index. Once the handle is in impl->zip, an
// early return needs no cleanup of its own, as ~Impl discards it.
Result<Reader> Reader::openArchive(std::shared_ptr<Impl> impl) {
  auto corrupt = [](std::string text) {
    return fail(Error::msg("хвост лаунчера испорчен: %w", {Error::text(std::move(text))}));
  };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* zs = zip_source_function_create(windowCallback, &impl->win, &err);
  if (!zs) {
    // The text is copied before zip_error_fini, which may free it.
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    return corrupt(m);
  }
  zip_t* z = zip_open_from_source(zs, ZIP_RDONLY, &err);
  if (!z) {
    // libzip takes over the source only when the open succeeds; on failure it is still ours to
    // free.
    zip_source_free(zs);
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    return corrupt(m);
  }
  zip_error_fini(&err);
  impl->zip.reset(z);

  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    // Raw names come back as the archive's own bytes, with no guess at their encoding and no
    // conversion.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
      return corrupt(zip_strerror(z));
    if (!(st.valid & ZIP_STAT_NAME) || !st.name) continue;
    std::string name = st.name;
    // Such entries are listed but never indexed, so a lookup reports them as not existing.
    if (!validName(name)) {
      impl->unreachable.push_back(std::move(name));
      continue;
    }
    Entry e;
    e.index = static_cast<zip_uint64_t>(i);
    e.m.name = name;
    e.m.size = st.size;
    e.m.compressedSize = st.comp_size;
    // Only a member that is neither compressed nor encrypted has its content lying in the archive
    // as it is. If the encryption field was not reported, the member counts as unencrypted.
    e.m.stored = st.comp_method == ZIP_CM_STORE &&
                 (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    // A repeated name keeps its first entry.
    impl->index.emplace(std::move(name), std::move(e));
  }
  return Reader(std::move(impl));
}

const Error& errNoPayload() {
  static const Error e = Error::msg("в файле нет хвоста с настройками");
  return e;
}

// Accepts relative paths of 1 to 200 bytes with / between the parts. "public//media.png" splits
// into "public", "" and "media.png" and fails on the empty part; a trailing slash fails the same
// way, so directory entries are refused.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  for (const auto& seg : split(name, "/"))
    if (seg.empty() || seg == "." || seg == "..") return false;
  return true;
}

// Moves the position by the bytes actually read and leaves it alone on failure, so a failed read
// can be repeated.
Result<std::size_t> SeekStream::read(char* buf, std::size_t n) {
  auto r = readAt(buf, n, pos_);
  if (r) pos_ += *r;
  return r;
}

// With 300000 bytes, -20 from the end gives 299980. A target below zero or an overflowing sum is
// refused and the position kept, while a target past the end is accepted.
Result<std::uint64_t> SeekStream::seek(std::int64_t offset, Whence whence) {
  std::int64_t base = whence == Whence::Set       ? 0
                      : whence == Whence::Current ? static_cast<std::int64_t>(pos_)
                                                  : static_cast<std::int64_t>(size());
  std::int64_t to;
  if (__builtin_add_overflow(base, offset, &to) || to < 0)
    return fail(Error::text("seek: invalid offset"));
  pos_ = static_cast<std::uint64_t>(to);
  return pos_;
}

std::unique_ptr<SeekStream> Section(std::unique_ptr<SeekStream> s, std::uint64_t offset,
                                    std::uint64_t length) {
  return std::make_unique<SectionStream>(std::move(s), offset, length);
}

// The size returned is the declared one from the directory; this method does not compare it with
// the content.
Result<Opened> Reader::Open(std::string_view name) const {
  const Entry* e = p_->find(name);
  if (!e) return fail(notExist(name));
  auto f = ZipFile::open(p_, *e, 0);
  if (!f) return fail(f.error());
  return Opened{std::make_unique<MemberStream>(std::move(*f), e->m.name), e->m.size};
}

// Checks the limit against the declared size first, then against the bytes that really arrive. A
// limit of 0 or less means kDefaultLimit.
Result<std::string> Reader::ReadFile(std::string_view name, std::int64_t limit) const {
  if (limit <= 0) limit = kDefaultLimit;
  const Entry* e = p_->find(name);
  if (!e) return fail(notExist(name));
  auto lim = static_cast<std::uint64_t>(limit);
  if (e->m.size > lim) return fail(tooLarge(name));
  auto o = Open(name);
  if (!o) return fail(o.error());
  // The declared size is the archive's own claim: room grows with what is really read, so a
  // few bytes of archive cannot make us reserve the whole limit. One byte past the limit tells a
  // member that lied about its size.
  constexpr std::uint64_t kFirstRoom = 64 * 1024;
  std::string out(static_cast<std::size_t>(std::min(e->m.size, kFirstRoom)), '\0');
  std::size_t have = 0;
  for (;;) {
    // Growing before the read keeps the room above zero; a read of zero bytes would look like the
    // end. For a declared size of 100 and a limit of 100, the room goes from 100 to 101, and the
    // extra byte shows whether more content follows.
    if (have == out.size()) {
      if (have > lim) break;
      std::uint64_t doubled = std::max<std::uint64_t>(have * 2, 4096);
      out.resize(have < e->m.size ? std::min(e->m.size, doubled) : std::min(lim + 1, doubled));
    }
    auto k = o->stream->read(out.data() + have, out.size() - have);
    if (!k) return fail(k.error());
    if (*k == 0) break;
    have += *k;
  }
  if (have > lim) return fail(tooLarge(name));
  // Content that ends before or after the size the archive declares is damaged, even when its
  // checksum (that of the bytes present) agrees.
  if (have != e->m.size)
    return fail(Error::msg("%s: %w",
                           {name, Error::text(have < e->m.size ? "member shorter than declared"
                                                               : "member longer than declared")}));
  out.resize(have);
  return out;
}

Result<Seekable> Reader::Seeker(std::string_view name) const {
  const Entry* e = p_->find(name);
  if (!e) return fail(notExist(name));
  // A stored member is read in place only when the archive holds as many bytes as it declares:
  // libzip serves a member with no bytes from an empty buffer, and seeking in that buffer reads
  // far outside it. Any other stored member is damaged and fails below like a compressed one.
  if (e->m.stored && e->m.compressedSize == e->m.size) {
    // For a stored member the raw bytes are the content itself, so reads can start at any offset.
    auto f = ZipFile::open(p_, *e, ZIP_FL_COMPRESSED);
    if (!f) return fail(f.error());
    return Seekable{std::make_unique<StoredStream>(std::move(*f), e->m.name, e->m.size), e->m.size};
  }
  // A limit of 0 applies kDefaultLimit, so a compressed member above it cannot be opened for
  // seeking.
  auto data = ReadFile(name, 0);
  if (!data) return fail(data.error());
  std::uint64_t size = data->size();
  return Seekable{std::make_unique<MemoryStream>(std::move(*data)), size};
}

// Waits for a read in progress, then makes later opens and reads fail, including those of streams
// already handed out. The zip handle itself stays until the last owner of Impl is gone.
void Reader::Close() const {
  std::lock_guard lock(p_->mu);
  p_->closed = true;
  p_->src->close();
}

const Location& Reader::location() const {
  return p_->loc;
}

// Copies the indexed members in name order; unreachable entries and later duplicates are not among
// them.
std::vector<Member> Reader::members() const {
  std::vector<Member> out;
  out.reserve(p_->index.size());
  for (const auto& [name, e] : p_->index) out.push_back(e.m);
  return out;
}

const std::vector<std::string>& Reader::unreachable() const {
  return p_->unreachable;
}

Result<Reader> OpenFile(const std::filesystem::path& path) {
  auto f = platform::File::openRead(path);
  if (!f) return fail(f.error());
  auto size = f->size();
  if (!size) return fail(size.error());
  return openOver(std::make_unique<detail::FileSource>(std::move(*f), *size));
}

Result<Reader> FromBytes(std::string data) {
  return openOver(std::make_unique<detail::BytesSource>(std::move(data)));
}

// Looks only for the placement and never opens the archive, so success does not mean that its
// contents can be read.
Result<Location> Locate(const std::filesystem::path& path) {
  auto f = platform::File::openRead(path);
  if (!f) return fail(f.error());
  auto size = f->size();
  if (!size) return fail(size.error());
  detail::FileSource src(std::move(*f), *size);
  auto loc = detail::locate(src);
  if (!loc) return fail(errNoPayload());
  return *loc;
}

std::optional<Location> LocateBytes(std::string_view data) {
  // Only the placement is wanted; a copy keeps the source type simple.
  detail::BytesSource src{std::string(data)};
  return detail::locate(src);
}

}  // namespace qv::payload
