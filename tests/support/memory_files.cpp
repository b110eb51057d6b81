/*
 * Keeps a file system in memory as a tree of shared nodes and answers the platform's file calls
 * with errno values as a Unix system gives them. A call makes a record and passes it through
 * begin(), which counts the call, runs the changes due and picks a fault; the work is then done on
 * what resolve() or handleOf() finds, and finish() hands the record on. Entries and open handles
 * share ownership of a node, so a file removed while open can still be read and written. Time
 * stamps come from a counter, not from the real clock.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zkl::testing {

using platform::Access;
using platform::DirEntry;
using platform::EntryKind;
using platform::FileHandle;
using platform::FileStatus;
using platform::Links;

namespace {

// Numbers start above 0, 1 and 2, which belong to the standard streams. Handle h is slot h - 3 of
// handles_, so the first one opened is 3, in slot 0.
constexpr FileHandle kFirstHandle = 3;
// A component may have 255 bytes, but a path only 4095, since the Linux limit of 4096 counts the
// closing null byte. Hence resolve() compares the one with > and the other with >=.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kPathMax = 4096;
constexpr int kMaxLinksFollowed = 40;  // in one lookup, as Linux allows

}  // namespace

// One object of the tree without its name: several entries may hold the same node, which is how
// hard links share their contents. A node lives as long as an entry, an open handle or the file
// system itself holds it, even when `names` has dropped to 0.
struct MemoryFileSystem::Node {
  // A directory's entry: the node and when the entry was made (listings come in this order).
  struct Entry {
    std::shared_ptr<Node> node;
    std::uint64_t order = 0;
  };
  enum class Special : std::uint8_t { None, Device, ZeroDevice, Fifo };

  EntryKind kind = EntryKind::Regular;
  Special special = Special::None;        // of kind Other
  std::string bytes;                      // a regular file's contents, a link's target
  std::map<std::string, Entry> children;  // a directory's entries
  bool readOnly = false;
  int deviceWriteError = 0;
  std::uint64_t inode = 0;
  // setEntry() and eraseEntry() keep this in step with the entries; it is reported as the link
  // count.
  std::uint64_t names = 0;  // the entries that lead to it
  platform::FileTime modified;
  platform::FileTime changed;
};

// A closed handle keeps its slot with `open` false, and newHandle() only appends, so a number is
// not given out twice and a stale one is refused with EBADF. `absolute` is fixed at the opening,
// so a fault set by path still matches after the file or the current directory has moved.
struct MemoryFileSystem::OpenHandle {
  std::shared_ptr<Node> node;
  Access access = Access::ReadOnly;
  std::string path;
  std::string absolute;  // the path as an absolute one when the handle was made
  bool open = false;
};

// Where a path leads: the directory that holds its last component and the entry there, if any.
struct MemoryFileSystem::Resolved {
  // When this is set the other fields are empty. With 0 here, a parent and a null node together
  // mean that only the last component is missing, which is the case createNew() needs.
  int error = 0;                 // ENOENT, ENOTDIR, ELOOP or ENAMETOOLONG on the way
  std::shared_ptr<Node> parent;  // null when the last component is "." or ".." or there is none
  std::string leaf;
  std::shared_ptr<Node> node;  // null when the entry does not exist
  std::string where;           // the directory reached last, as an absolute path without links
};

MemoryFileSystem::MemoryFileSystem() {
  root_ = makeNode(EntryKind::Directory);
  // No entry leads to the root, so its link count is set by hand.
  root_->names = 1;
  cwdNode_ = root_;
}

MemoryFileSystem::~MemoryFileSystem() = default;

namespace {

// The components of `path`, in order, without empty ones.
void splitInto(std::string_view path, std::vector<std::string>& parts) {
  std::size_t start = 0;
  // Running up to and including the size covers a path that ends in a slash. "a//b/" gives "a"
  // from 0 to 1, nothing at 2, "b" from 3 to 4 and nothing at 5; then start is 6 and the loop
  // ends. An empty path and "/" give no components.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// A relative path is put behind the current directory where it is now or, when that has left the
// tree, behind the path it was set with. Unlike resolve(), this takes "." and ".." as plain names
// and follows no links.
std::vector<std::string> MemoryFileSystem::componentsOf(std::string_view path) const {
  std::vector<std::string> parts;
  if (path.empty() || path.front() != '/') splitInto(presentPath(cwdNode_).value_or(cwd_), parts);
  splitInto(path, parts);
  return parts;
}

// Searches depth first below way.back(), which must exist, and compares nodes, not names. On
// success `way` and `names` hold the route to the directory; a branch without it is taken back, so
// a failed search leaves both as they came. Links are not entered, so the search ends as long as
// the directories form a tree.
bool MemoryFileSystem::wayTo(const std::shared_ptr<Node>& directory,
                             std::vector<std::shared_ptr<Node>>& way,
                             std::vector<std::string>& names) const {
  if (way.back() == directory) return true;
  for (const auto& [name, entry] : way.back()->children) {
    if (entry.node->kind != EntryKind::Directory) continue;
    way.push_back(entry.node);
    names.push_back(name);
    if (wayTo(directory, way, names)) return true;
    way.pop_back();
    names.pop_back();
  }
  return false;
}

std::optional<std::string> MemoryFileSystem::presentPath(
    const std::shared_ptr<Node>& directory) const {
  std::vector<std::shared_ptr<Node>> way{root_};
  // The empty name stands for the root and keeps `names` level with `way`; the loop below skips
  // it. A directory b in a gives {"", "a", "b"} and so "/a/b", and the root itself gives "/". A
  // directory that was removed has no path, hence nullopt.
  std::vector<std::string> names{""};
  if (!wayTo(directory, way, names)) return std::nullopt;
  std::string path;
  for (std::size_t i = 1; i < names.size(); ++i)
    path += "/" + names[i];
  return path.empty() ? std::string("/") : path;
}

// Walks one component at a time with a stack of the directories entered, so ".." after a link
// leads to the parent of the link's target, not back to where the link stands. A missing last
// component is no error but a null node, while one missing earlier gives ENOENT and a file in the
// middle ENOTDIR. With `followLast` false, a link in last place is itself the answer.
MemoryFileSystem::Resolved MemoryFileSystem::resolve(std::string_view path, bool followLast) const {
  Resolved r;
  if (path.size() >= kPathMax) {
    r.error = ENAMETOOLONG;
    return r;
  }
  if (path.empty()) {
    r.error = ENOENT;
    return r;
  }
  const auto failed = [](int error) { return Resolved{error, nullptr, {}, nullptr, {}}; };
  const auto pathOf = [](const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 1; i < names.size(); ++i)
      out += "/" + names[i];
    return out.empty() ? std::string("/") : out;
  };
  // The components still to walk, the next one last.
  std::vector<std::string> pending;
  splitInto(path, pending);
  std::reverse(pending.begin(), pending.end());
  // The directories walked into, from the root, and their names: a relative path starts in the
  // run's directory, or the process's current directory, where it is now.
  std::vector<std::shared_ptr<Node>> way{root_};
  std::vector<std::string> names{""};
  // When the start directory is no longer in the tree, a relative path gives ENOENT, even "."
  // alone.
  if (path.front() != '/' && !wayTo(runDirectory_ ? runDirectory_ : cwdNode_, way, names)) {
    return failed(ENOENT);
  }
  int linksFollowed = 0;
  r.node = way.back();
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    // Worked out afresh in each round: a followed link in last place adds its target's components,
    // and the last of those then counts as the last.
    const bool last = pending.empty();
    if (part.size() > kNameMax) return failed(ENAMETOOLONG);
    if (part == "." || part == "..") {
      // At the root ".." stays at the root. A path that ends in "." or ".." leaves r.parent null,
      // by which createNew() and remove() know that there is no entry to make or erase.
      if (part == ".." && way.size() > 1) {
        way.pop_back();
        names.pop_back();
      }
      r.node = way.back();
      continue;
    }
    const auto& children = way.back()->children;
    const auto found = children.find(part);
    std::shared_ptr<Node> child = found == children.end() ? nullptr : found->second.node;
    if (child && child->kind == EntryKind::Link && (!last || followLast)) {
      // Forty links are followed and the forty-first gives ELOOP, which also ends the walk through
      // links that lead to each other.
      if (++linksFollowed > kMaxLinksFollowed) return failed(ELOOP);
      const std::string& target = child->bytes;
      if (target.empty()) return failed(ENOENT);
      // An absolute target starts again from the root; a relative one goes on from the directory
      // that holds the link, which is still way.back().
      if (target.front() == '/') {
        way.resize(1);
        names.resize(1);
      }
      std::size_t start = 0;
      std::vector<std::string> targetParts;
      while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        if (end > start) targetParts.push_back(target.substr(start, end - start));
        start = end + 1;
      }
      // The target goes in reversed, ahead of what is still to walk. For /a/l/x with l leading to
      // "../b", `pending` holds x, b, ".." with the next one last: ".." returns to the root, b is
      // entered, and x is looked up in /b.
      pending.insert(pending.end(), targetParts.rbegin(), targetParts.rend());
      r.node = way.back();  // a target of only "/" or "." ends here
      continue;
    }
    if (last) {
      r.parent = way.back();
      r.leaf = part;
      r.node = child;
      r.where = pathOf(names);
      return r;
    }
    if (!child) return failed(ENOENT);
    if (child->kind != EntryKind::Directory) return failed(ENOTDIR);
    way.push_back(child);
    names.push_back(part);
  }
  r.where = pathOf(names);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Building and inspecting.

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::makeNode(EntryKind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  // A number is not used again, so a file replaced under the same name shows as another one.
  node->inode = nextInode_++;
  node->modified = node->changed = tick();
  return node;
}

platform::FileTime MemoryFileSystem::tick() {
  // The counter goes up before it is used, so each stamp is later than those before it, however
  // quickly the calls follow each other.
  return {++clock_, 0};
}

void MemoryFileSystem::setEntry(Node& directory, const std::string& name,
                                std::shared_ptr<Node> node) {
  // Erasing first lowers the link count of a node that is replaced. The new entry also gets a new
  // order, so a replaced name moves to the end of the listings.
  eraseEntry(directory, name);
  ++node->names;
  node->changed = tick();
  // The pointer is moved away here, so the count and the stamp of the node have to be set before.
  directory.children[name] = Node::Entry{std::move(node), nextOrder_++};
  directory.modified = directory.changed = tick();
}

void MemoryFileSystem::eraseEntry(Node& directory, const std::string& name) {
  const auto found = directory.children.find(name);
  if (found == directory.children.end()) return;
  // The entry may hold the last pointer to the node, so the count and the stamp are written before
  // the erase.
  Node& node = *found->second.node;
  --node.names;
  node.changed = tick();
  directory.children.erase(found);
  directory.modified = directory.changed = tick();
}

// Makes the directories missing on the way and gives back the one that is to hold `leaf`, which
// itself is not looked up. Links are not followed, so a link on the way throws like a file does.
// The root has no components and throws as well.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::makeParents(std::string_view path,
                                                                      std::string& leaf) {
  std::vector<std::string> parts = componentsOf(path);
  if (parts.empty()) throw std::invalid_argument("no entry named");
  leaf = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> dir = root_;
  for (const std::string& part : parts) {
    if (!dir->children.contains(part)) setEntry(*dir, part, makeNode(EntryKind::Directory));
    const auto& entry = dir->children[part];
    if (entry.node->kind != EntryKind::Directory) {
      throw std::invalid_argument("no directory in the way: " + std::string(path));
    }
    dir = entry.node;
  }
  return dir;
}

void MemoryFileSystem::place(std::string_view path, std::shared_ptr<Node> node) {
  std::string leaf;
  const std::shared_ptr<Node> dir = makeParents(path, leaf);
  setEntry(*dir, leaf, std::move(node));
}

// The same walk as makeParents(), but nothing is made: a missing directory throws. The leaf may be
// missing, and the callers look it up themselves.
std::pair<std::shared_ptr<MemoryFileSystem::Node>, std::string> MemoryFileSystem::slotOf(
    std::string_view path) const {
  std::vector<std::string> parts = componentsOf(path);
  if (parts.empty()) throw std::invalid_argument("no entry named");
  std::string leaf = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> dir = root_;
  for (const std::string& part : parts) {
    const auto found = dir->children.find(part);
    if (found == dir->children.end() || found->second.node->kind != EntryKind::Directory) {
      throw std::invalid_argument("no directory on the way: " + std::string(path));
    }
    dir = found->second.node;
  }
  return {dir, leaf};
}

// Changes the node in place, so its other names and its open handles see the new bytes and the
// inode stays. addFile() on the same path would put a new node there and leave open handles on the
// old one.
void MemoryFileSystem::setContents(std::string_view path, std::string_view bytes) {
  const std::shared_ptr<Node> node = nodeAt(path);
  if (node->kind != EntryKind::Regular) throw std::invalid_argument("not a regular file");
  node->bytes.assign(bytes);
  node->modified = node->changed = tick();
}

void MemoryFileSystem::renameEntry(std::string_view from, std::string_view to) {
  // Both slots and the source entry are found before anything changes, so a wrong path throws with
  // the tree as it was.
  const auto [fromDir, fromName] = slotOf(from);
  const auto [toDir, toName] = slotOf(to);
  const auto found = fromDir->children.find(fromName);
  if (found == fromDir->children.end()) {
    throw std::invalid_argument("no such entry: " + std::string(from));
  }
  // This copy keeps the node alive between the erase and the new entry. The link count goes down
  // and up again, and whatever stood at `to` is replaced.
  const std::shared_ptr<Node> node = found->second.node;
  eraseEntry(*fromDir, fromName);
  setEntry(*toDir, toName, node);
}

void MemoryFileSystem::exchangeEntries(std::string_view a, std::string_view b) {
  const auto [aDir, aName] = slotOf(a);
  const auto [bDir, bName] = slotOf(b);
  const auto aFound = aDir->children.find(aName);
  const auto bFound = bDir->children.find(bName);
  if (aFound == aDir->children.end() || bFound == bDir->children.end()) {
    throw std::invalid_argument("an entry to exchange is missing");
  }
  // Only the nodes change places. Each entry keeps its order, so a listing shows the names in the
  // same sequence, and each node still has as many names as before.
  std::swap(aFound->second.node, bFound->second.node);
  aFound->second.node->changed = bFound->second.node->changed = tick();
  aDir->modified = aDir->changed = bDir->modified = bDir->changed = tick();
}

void MemoryFileSystem::addDirectory(std::string_view path) {
  std::string leaf;
  const std::shared_ptr<Node> dir = makeParents(path, leaf);
  const auto found = dir->children.find(leaf);
  // A directory already there keeps its contents; anything else of that name is replaced by an
  // empty directory.
  if (found != dir->children.end() && found->second.node->kind == EntryKind::Directory) return;
  place(path, makeNode(EntryKind::Directory));
}

void MemoryFileSystem::addFile(std::string_view path, std::string_view bytes) {
  auto node = makeNode(EntryKind::Regular);
  node->bytes.assign(bytes);
  place(path, std::move(node));
}

void MemoryFileSystem::addDevice(std::string_view path, int writeError) {
  auto node = makeNode(EntryKind::Other);
  node->special = Node::Special::Device;
  // With 0 the device takes what is written and stores nothing; another value is the error that
  // writes to it return. A read from it gives 0 bytes without an error, the end of a file.
  node->deviceWriteError = writeError;
  place(path, std::move(node));
}

void MemoryFileSystem::addZeroDevice(std::string_view path) {
  auto node = makeNode(EntryKind::Other);
  node->special = Node::Special::ZeroDevice;
  place(path, std::move(node));
}

void MemoryFileSystem::addFifo(std::string_view path) {
  auto node = makeNode(EntryKind::Other);
  node->special = Node::Special::Fifo;
  place(path, std::move(node));
}

void MemoryFileSystem::addSymlink(std::string_view path, std::string_view target) {
  auto node = makeNode(EntryKind::Link);
  node->bytes.assign(target);
  place(path, std::move(node));
}

void MemoryFileSystem::addHardLink(std::string_view existing, std::string_view path) {
  // The last component is not followed, so a hard link to a symbolic link is a second name of the
  // link itself. Directories are refused, since a second way into one would break the tree that
  // wayTo() searches.
  const Resolved r = resolve(existing, false);
  if (r.error != 0 || !r.node)
    throw std::invalid_argument("no such entry: " + std::string(existing));
  if (r.node->kind == EntryKind::Directory) throw std::invalid_argument("a directory");
  place(path, r.node);
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::nodeAt(std::string_view path) const {
  const Resolved r = resolve(path, true);
  if (r.error != 0 || !r.node) throw std::invalid_argument("no such entry: " + std::string(path));
  return r.node;
}

void MemoryFileSystem::setReadOnly(std::string_view path, bool readOnly) {
  // The mark goes to the target when the path ends in a link. On a file it refuses later opens for
  // writing, while handles already open go on writing; on a directory it refuses to create and
  // remove entries.
  nodeAt(path)->readOnly = readOnly;
}

void MemoryFileSystem::setCurrentDirectory(std::string_view path) {
  const Resolved r = resolve(path, true);
  if (r.error != 0 || !r.node) throw std::invalid_argument("no such entry: " + std::string(path));
  if (r.node->kind != EntryKind::Directory) throw std::invalid_argument("not a directory");
  // Without a parent, `where` is already the directory itself; otherwise it is the directory
  // above. "/w/x" gives "/w" and "x", and "/x" gives "/" and "x", where joining with another slash
  // would make "//x".
  if (!r.parent) {
    cwd_ = r.where;
  } else {
    cwd_ = r.where == "/" ? "/" + r.leaf : r.where + "/" + r.leaf;
  }
  cwdNode_ = r.node;
  // The answer currentDirectory() remembers belongs to the old directory. runDirectory_ stays, so
  // once it is set relative paths still start there.
  foundPath_.reset();
}

bool MemoryFileSystem::exists(std::string_view path) const {
  // A link is not followed in last place, so a link whose target is missing exists.
  const Resolved r = resolve(path, false);
  return r.error == 0 && r.node != nullptr;
}

std::string MemoryFileSystem::contents(std::string_view path) const {
  const std::shared_ptr<Node> node = nodeAt(path);
  if (node->kind != EntryKind::Regular) throw std::invalid_argument("not a regular file");
  return node->bytes;
}

std::vector<std::string> MemoryFileSystem::names(std::string_view path) const {
  const std::shared_ptr<Node> node = nodeAt(path);
  if (node->kind != EntryKind::Directory) throw std::invalid_argument("not a directory");
  std::vector<std::string> out;
  // The map gives the names sorted, whereas list() gives them in the order the entries were made.
  for (const auto& entry : node->children)
    out.push_back(entry.first);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Faults and records.

void MemoryFileSystem::failCall(FsCall call, long nth, int error) {
  faults_.push_back(Fault{call, nth, {}, error, 0});
}

void MemoryFileSystem::failPath(FsCall call, std::string_view path, int error) {
  // begin() counts calls from 1, so 0 can mark a fault by path. Such a fault meets each matching
  // call until it is cleared, while one with a number meets a single call.
  faults_.push_back(Fault{call, 0, std::string(path), error, 0});
}

void MemoryFileSystem::shortWrite(long nth, std::size_t bytes, int error) {
  // With `bytes` 10, a write of 100 stores 10 and returns `error`; with `error` 0 it is a plain
  // short write. The faults of failCall() and failPath() transfer 0 bytes, so a write that meets
  // them stores nothing.
  faults_.push_back(Fault{FsCall::Write, nth, {}, error, bytes});
}

void MemoryFileSystem::beforeCall(FsCall call, long nth,
                                  std::function<void(MemoryFileSystem&)> change) {
  changes_.push_back(Change{call, nth, std::move(change), {}, 0});
}

void MemoryFileSystem::beforeCallOn(FsCall call, std::string_view path, long nth,
                                    std::function<void(MemoryFileSystem&)> change) {
  // The 0 is the count of matching calls seen, so `nth` counts calls on this path from now on,
  // whereas in beforeCall() it counts the calls of that kind on any path, earlier ones included.
  changes_.push_back(Change{call, nth, std::move(change), std::string(path), 0});
}

void MemoryFileSystem::clearFaults() {
  // The counts of calls are not reset here, so a number given afterwards still includes the calls
  // already made.
  faults_.clear();
  changes_.clear();
  handleLimit_.reset();
}

int MemoryFileSystem::handleShortage() const {
  // With a limit of 2 and two handles open, the next open is refused. list() asks as well, though
  // it keeps no handle, because reading a directory takes a descriptor on a real system.
  return handleLimit_ && openHandles_ >= *handleLimit_ ? EMFILE : 0;
}

// Works on the text alone: links are not followed and nothing needs to exist. From /work,
// "../tmp/./a" strikes "work", adds "tmp", skips "." and gives "/tmp/a". When the start directory
// has left the tree the result is empty, which begin() takes as no match.
std::string MemoryFileSystem::absoluteOf(std::string_view path) const {
  std::vector<std::string> parts;
  if (path.empty() || path.front() != '/') {
    const auto start = presentPath(runDirectory_ ? runDirectory_ : cwdNode_);
    if (!start) return {};
    splitInto(*start, parts);
  }
  std::vector<std::string> named;
  splitInto(path, named);
  for (const std::string& part : named) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  std::string absolute;
  for (const std::string& part : parts)
    absolute += "/" + part;
  return absolute.empty() ? std::string("/") : absolute;
}

// Must run before a call looks at paths, since a change may alter the tree. Changes come before
// the choice of a fault, so a change can set the fault that this very call meets. The result
// points into faults_ and is null when the call is to go on normally.
const MemoryFileSystem::Fault* MemoryFileSystem::begin(FsCall call, const std::string& path,
                                                       const std::string& absolute) {
  const long n = ++counts_[static_cast<std::size_t>(call)];
  // Goes by index and asks for the size each time, since a change may add changes or clear them
  // while the loop runs.
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    Change& due = changes_[i];
    if (due.call != call) continue;
    // `seen` goes up only when the kind and the path match. For the second write on /a, a write on
    // /b leaves it at 0, the next two on /a make it 1 and then 2, which runs the change, and a
    // third makes it 3, so the change runs once.
    if (due.path.empty() ? due.nth != n
                         : !((due.path == path || (!absolute.empty() && due.path == absolute)) &&
                             ++due.seen == due.nth)) {
      continue;
    }
    const auto change = due.change;  // a copy: the change may add changes
    change(*this);
  }
  for (const Fault& fault : faults_) {
    if (fault.call != call) continue;
    // The fault added first wins when several match.
    if (fault.nth == n ||
        (fault.nth == 0 && (fault.path == path || (!absolute.empty() && fault.path == absolute)))) {
      return &fault;
    }
  }
  return nullptr;
}

int MemoryFileSystem::finish(FsCallRecord record) {
  // Taken out first, as the record may be moved away below. The observer gets the record whether
  // or not calls are being kept.
  const int result = record.result;
  if (observer_) observer_(record);
  if (recording_) calls_.push_back(std::move(record));
  return result;
}

MemoryFileSystem::OpenHandle* MemoryFileSystem::handleOf(FileHandle handle) {
  // Null stands for a number below 3, one not given out yet and one already closed; the callers
  // turn it into EBADF.
  if (handle < kFirstHandle) return nullptr;
  const auto index = static_cast<std::size_t>(handle - kFirstHandle);
  if (index >= handles_.size() || !handles_[index].open) return nullptr;
  return &handles_[index];
}

FileHandle MemoryFileSystem::newHandle(std::shared_ptr<Node> node, Access access,
                                       const std::string& path) {
  handles_.push_back(OpenHandle{std::move(node), access, path, absoluteOf(path), true});
  ++openHandles_;
  return kFirstHandle + static_cast<FileHandle>(handles_.size() - 1);
}

// Gives the error for opening the node, or 0. Reading is not refused here, and a directory can be
// opened for reading. Write protection covers regular files alone, so devices and fifos can still
// be opened for writing on a protected file system.
int MemoryFileSystem::openable(const Node& node, Access access) const {
  const bool writing = access != Access::ReadOnly;
  if (writing && node.kind == EntryKind::Directory) return EISDIR;
  if (writing && writeProtected_ && node.kind == EntryKind::Regular) return EROFS;
  if (writing && node.readOnly) return EACCES;
  if (access == Access::WriteOnly && node.special == Node::Special::Fifo) {
    // As with O_NONBLOCK, a fifo opened only for writing needs a reader at that moment; a handle
    // open for both reading and writing counts as one.
    const bool read = std::any_of(handles_.begin(), handles_.end(), [&node](const OpenHandle& h) {
      return h.open && h.node.get() == &node && h.access != Access::WriteOnly;
    });
    if (!read) return ENXIO;
  }
  return 0;
}

FileStatus MemoryFileSystem::statusOfNode(const Node& node) const {
  FileStatus status;
  status.kind = node.kind;
  status.device = kDevice;
  status.inode = node.inode;
  status.size =
      node.kind == EntryKind::Regular || node.kind == EntryKind::Link ? node.bytes.size() : 0;
  status.links = node.names;
  status.ownerReadsAndWrites = !node.readOnly;
  status.modified = node.modified;
  status.changed = node.changed;
  return status;
}

// ---------------------------------------------------------------------------------------------
// The file system.

int MemoryFileSystem::open(const std::string& path, Access access, Links links,
                           FileHandle& handle) {
  FsCallRecord record{FsCall::Open, path};
  record.absolute = absoluteOf(path);
  record.links = links;
  if (const Fault* fault = begin(FsCall::Open, path, record.absolute)) {
    record.result = fault->error;
    return finish(std::move(record));
  }
  const Resolved r = resolve(path, links == Links::Follow);
  // A lack of handles is reported before any error of the path, so with none left even a missing
  // file gives EMFILE.
  if (const int shortage = handleShortage(); shortage != 0) {
    record.result = shortage;
  } else if (r.error != 0) {
    record.result = r.error;
  } else if (!r.node) {
    record.result = ENOENT;
  } else if (r.node->kind == EntryKind::Link) {
    // When links are followed resolve() does not end on one, so a link here was not to be
    // followed, which O_NOFOLLOW answers with ELOOP.
    record.result = ELOOP;
  } else if (const int refused = openable(*r.node, access); refused != 0) {
    record.result = refused;
  } else {
    handle = newHandle(r.node, access, path);
    record.handle = handle;
  }
  return finish(std::move(record));
}

int MemoryFileSystem::createNew(const std::string& path, FileHandle& handle) {
  // Neither O_NOFOLLOW nor O_NONBLOCK changes anything an exclusive create can meet here.
  FsCallRecord record{FsCall::Create, path};
  record.absolute = absoluteOf(path);
  if (const Fault* fault = begin(FsCall::Create, path, record.absolute)) {
    record.result = fault->error;
    return finish(std::move(record));
  }
  // A link in last place is not followed and counts as existing, even when its target is missing,
  // as O_EXCL requires.
  const Resolved r = resolve(path, false);
  if (const int shortage = handleShortage(); shortage != 0) {
    record.result = shortage;
  } else if (r.error != 0) {
    record.result = r.error;
  } else if (r.node || !r.parent) {
    record.result = EEXIST;
  } else if (writeProtected_) {
    record.result = EROFS;
  } else if (r.parent->readOnly) {
    record.result = EACCES;
  } else {
    auto node = makeNode(EntryKind::Regular);
    // The mark concerns later opens: the handle made below can still write to the new file.
    node->readOnly = createsReadOnly_;
    setEntry(*r.parent, r.leaf, node);
    handle = newHandle(std::move(node), Access::ReadWrite, path);
    record.handle = handle;
  }
  return finish(std::move(record));
}

int MemoryFileSystem::close(FileHandle handle) {
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::Close, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  const Fault* fault = begin(FsCall::Close, record.path, record.absolute);
  if (!open) {
    record.result = EBADF;
  } else {
    // The handle is given up even when a fault is set: the caller gets the error, but the number
    // is gone, as after a failed close on Linux. Dropping the node frees a file that has no name
    // left.
    open->open = false;
    open->node.reset();
    --openHandles_;
    if (fault) record.result = fault->error;
  }
  return finish(std::move(record));
}

int MemoryFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
                             std::size_t& got) {
  got = 0;
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::Read, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  record.offset = offset;
  record.size = size;
  if (const Fault* fault = begin(FsCall::Read, record.path, record.absolute)) {
    record.result = fault->error;
  } else if (!open || open->access == Access::WriteOnly) {
    record.result = EBADF;
  } else if (open->node->kind == EntryKind::Directory) {
    record.result = EISDIR;
  } else if (open->node->special == Node::Special::Fifo) {
    record.result = ESPIPE;
  } else if (open->node->special == Node::Special::ZeroDevice) {
    std::memset(data, 0, size);
    got = size;
  } else if (open->node->kind == EntryKind::Regular) {
    const std::string& bytes = open->node->bytes;
    // At or past the end the read succeeds with 0 bytes, and the subtraction below is not reached,
    // where it would wrap. With 10 bytes in the file, 4 asked for at offset 8 give 2.
    if (offset < bytes.size()) {
      got = std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(offset));
      std::memcpy(data, bytes.data() + offset, got);
    }
  }
  record.transferred = got;
  return finish(std::move(record));
}

int MemoryFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const char* data,
                              std::size_t size, std::size_t& written) {
  written = 0;
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::Write, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  record.offset = offset;
  record.size = size;
  const Fault* fault = begin(FsCall::Write, record.path, record.absolute);
  std::size_t allowed = size;
  // Unlike in the other calls, a fault does not end a write here: it limits the bytes, which are
  // then stored, and its error is set at the end unless the write failed for a reason of its own.
  if (fault) allowed = std::min(size, fault->transfer);
  if (!open || open->access == Access::ReadOnly) {
    record.result = EBADF;
  } else if (writeProtected_ && open->node->kind == EntryKind::Regular) {
    record.result = EROFS;
  } else if (open->node->special == Node::Special::Fifo) {
    record.result = ESPIPE;
  } else if (open->node->kind != EntryKind::Regular) {
    record.result = open->node->deviceWriteError;
    if (record.result == 0) written = allowed;
  } else if (allowed > 0 && offset >= maxFileSize_) {
    record.result = EFBIG;
  } else {
    std::string& bytes = open->node->bytes;
    // The inner min keeps the unsigned subtraction from wrapping when an empty write lies past the
    // limit. With a limit of 100, 10 bytes at offset 95 find room for 5: those are stored,
    // `written` is 5 and the result is EFBIG.
    const std::size_t room =
        static_cast<std::size_t>(maxFileSize_ - std::min(offset, maxFileSize_));
    const std::size_t count = std::min(allowed, room);
    const auto at = static_cast<std::size_t>(offset);
    if (count > 0) {
      // A gap before the offset fills with null bytes: 2 bytes at offset 6 of a file of 3 make it
      // 8 long, with nulls at 3 to 5. An empty write changes neither the length nor the times.
      if (bytes.size() < at + count) bytes.resize(at + count, '\0');
      std::memcpy(bytes.data() + at, data, count);
      open->node->modified = open->node->changed = tick();
    }
    written = count;
    if (count < allowed) record.result = EFBIG;
  }
  if (fault && record.result == 0) record.result = fault->error;
  record.transferred = written;
  return finish(std::move(record));
}

int MemoryFileSystem::size(FileHandle handle, std::uint64_t& bytes) {
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::Size, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  if (const Fault* fault = begin(FsCall::Size, record.path, record.absolute)) {
    record.result = fault->error;
  } else if (!open) {
    record.result = EBADF;
  } else {
    bytes = open->node->kind == EntryKind::Regular ? open->node->bytes.size() : 0;
  }
  return finish(std::move(record));
}

int MemoryFileSystem::truncate(FileHandle handle, std::uint64_t length) {
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::Truncate, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  record.offset = length;
  if (const Fault* fault = begin(FsCall::Truncate, record.path, record.absolute)) {
    record.result = fault->error;
  } else if (!open) {
    record.result = EBADF;
  } else if (open->access == Access::ReadOnly || open->node->kind != EntryKind::Regular) {
    // ftruncate answers both a handle not open for writing and an object without a length with
    // EINVAL.
    record.result = EINVAL;
  } else if (writeProtected_) {
    record.result = EROFS;
  } else if (length > maxFileSize_) {
    record.result = EFBIG;
  } else {
    // A greater length extends the file with null bytes. The times move even when the length stays
    // the same.
    open->node->bytes.resize(static_cast<std::size_t>(length), '\0');
    open->node->modified = open->node->changed = tick();
  }
  return finish(std::move(record));
}

int MemoryFileSystem::remove(const std::string& path) {
  FsCallRecord record{FsCall::Remove, path};
  record.absolute = absoluteOf(path);
  if (const Fault* fault = begin(FsCall::Remove, path, record.absolute)) {
    record.result = fault->error;
    return finish(std::move(record));
  }
  // The last component is not followed, so removing a link leaves its target alone.
  const Resolved r = resolve(path, false);
  if (r.error != 0) {
    record.result = r.error;
  } else if (!r.node) {
    record.result = ENOENT;
  } else if (r.node->kind == EntryKind::Directory || !r.parent) {
    record.result = EISDIR;
  } else if (writeProtected_) {
    // Only the directory's mark is asked, not the file's own: as on Unix, removing a name is a
    // change to the directory. Handles open on the file keep its node.
    record.result = EROFS;
  } else if (r.parent->readOnly) {
    record.result = EACCES;
  } else {
    eraseEntry(*r.parent, r.leaf);
  }
  return finish(std::move(record));
}

int MemoryFileSystem::list(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  FsCallRecord record{FsCall::List, path};
  record.absolute = absoluteOf(path);
  if (const Fault* fault = begin(FsCall::List, path, record.absolute)) {
    record.result = fault->error;
    return finish(std::move(record));
  }
  const Resolved r = resolve(path, true);
  if (const int shortage = handleShortage(); shortage != 0) {
    record.result = shortage;
  } else if (r.error != 0) {
    record.result = r.error;
  } else if (!r.node) {
    record.result = ENOENT;
  } else if (r.node->kind != EntryKind::Directory) {
    record.result = ENOTDIR;
  } else {
    // The map runs by name, so the entries are gathered with their order numbers and sorted by
    // these.
    std::vector<std::pair<std::uint64_t, DirEntry>> ordered;
    for (const auto& [name, entry] : r.node->children) {
      EntryKind kind = entry.node->kind;
      if (kind == EntryKind::Link) {
        // A link is listed with the kind of what it leads to; one that leads nowhere or in a
        // circle is listed as Other. This lookup is not counted as a call, so no fault can meet
        // it.
        const Resolved target = resolve(path + "/" + name, true);
        kind = target.error == 0 && target.node ? target.node->kind : EntryKind::Other;
      }
      ordered.push_back({entry.order, DirEntry{name, kind}});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : ordered)
      entries.push_back(std::move(entry.second));
  }
  return finish(std::move(record));
}

int MemoryFileSystem::status(const std::string& path, Links links, FileStatus& status) {
  FsCallRecord record{FsCall::Status, path};
  record.absolute = absoluteOf(path);
  record.links = links;
  if (const Fault* fault = begin(FsCall::Status, path, record.absolute)) {
    record.result = fault->error;
    return finish(std::move(record));
  }
  const Resolved r = resolve(path, links == Links::Follow);
  // No shortage is checked, since asking by path takes no handle.
  if (r.error != 0) {
    record.result = r.error;
  } else if (!r.node) {
    record.result = ENOENT;
  } else {
    status = statusOfNode(*r.node);
  }
  return finish(std::move(record));
}

int MemoryFileSystem::statusOf(FileHandle handle, FileStatus& status) {
  OpenHandle* open = handleOf(handle);
  FsCallRecord record{FsCall::StatusOf, open ? open->path : std::string()};
  record.absolute = open ? open->absolute : std::string();
  record.handle = handle;
  if (const Fault* fault = begin(FsCall::StatusOf, record.path, record.absolute)) {
    record.result = fault->error;
  } else if (!open) {
    record.result = EBADF;
  } else {
    // Read from the node, not the path, so it still answers after the file was renamed or removed;
    // a removed file with no other name then has 0 links.
    status = statusOfNode(*open->node);
  }
  return finish(std::move(record));
}

int MemoryFileSystem::currentDirectory(std::string& path) {
  if (foundPath_) {  // found once: from memory, no call
    path = *foundPath_;
    return 0;
  }
  FsCallRecord record{FsCall::CurrentDirectory, cwd_};
  if (const Fault* fault = begin(FsCall::CurrentDirectory, cwd_)) {
    record.result = fault->error;
  } else if (const auto present = presentPath(cwdNode_)) {
    // Remembered only on success, so a failed call is tried anew by the next one. Later calls
    // answer from this copy even when the directory has moved since, and they are neither counted
    // nor recorded.
    foundPath_ = *present;
    path = *present;
  } else {
    record.result = ENOENT;
  }
  return finish(std::move(record));
}

int MemoryFileSystem::openCurrentDirectory() {
  FsCallRecord record{FsCall::OpenDirectory, cwd_};
  if (const Fault* fault = begin(FsCall::OpenDirectory, cwd_)) {
    // A fault leaves directoryOpen_ as it was, so a later call can still open the directory.
    record.result = fault->error;
  } else if (!directoryOpen_) {
    record.result = handleShortage();
    directoryOpen_ = record.result == 0;
    // The node is kept, not its path, so relative paths go on working when the directory is
    // renamed. A second call is counted and recorded but opens nothing more.
    if (directoryOpen_) runDirectory_ = cwdNode_;
  }
  return finish(std::move(record));
}

// Both lock calls come here; the first case that applies decides, and with none the lock is Held.
// Asking again while holding it gives Held again.
platform::DirectoryLock MemoryFileSystem::lock(FsCall call) {
  FsCallRecord record{call, cwd_};
  platform::DirectoryLock answer = platform::DirectoryLock::Held;
  const Fault* fault = begin(call, cwd_);
  const Resolved here = resolve(cwd_, true);
  // The null check matters: when the current directory is gone, here.node is null too and would
  // equal a callerLock_ that is not set.
  const bool byCaller = !lockHeld_ && callerLock_ != nullptr && here.node == callerLock_;
  // EWOULDBLOCK from an attempt that does not wait means that another holds the lock, so it is
  // left for the Busy case below; another error, or any fault while waiting, makes the lock
  // unavailable.
  if (fault != nullptr && (fault->error != EWOULDBLOCK || call != FsCall::TryLock)) {
    record.result = fault->error;
    answer = platform::DirectoryLock::Unavailable;
  } else if (!lockHeld_ && !directoryOpen_) {
    record.result = EBADF;
    answer = platform::DirectoryLock::Unavailable;
  } else if (byCaller) {
    // The own attempt finds the lock held, by the caller's open file.
    record.result = call == FsCall::TryLock ? 0 : EDEADLK;
    answer = call == FsCall::TryLock ? platform::DirectoryLock::HeldByCaller
                                     : platform::DirectoryLock::Unavailable;
  } else if (fault != nullptr) {
    record.result = fault->error;
    answer = platform::DirectoryLock::Busy;
  }
  if (answer == platform::DirectoryLock::Held) lockHeld_ = true;
  finish(std::move(record));
  return answer;
}

platform::DirectoryLock MemoryFileSystem::tryLockCurrentDirectory() {
  return lock(FsCall::TryLock);
}

platform::DirectoryLock MemoryFileSystem::waitForCurrentDirectoryLock() {
  return lock(FsCall::WaitForLock);
}

void MemoryFileSystem::unlockCurrentDirectory() {
  // The fault is ignored, since this call has no result to carry it; the call is still counted and
  // the changes due still run.
  begin(FsCall::Unlock, cwd_);
  lockHeld_ = false;
  finish(FsCallRecord{FsCall::Unlock, cwd_});
}

}  // namespace zkl::testing
