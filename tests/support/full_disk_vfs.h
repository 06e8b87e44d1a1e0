// A file system that fails every write while told to, for tests of what a full disk does to the
// journal: SQLite's default file system with its writes wrapped, made the default while the
// object lives.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace qorvex {

// Registers a copy of the default VFS whose Open puts a wrapper round each file; the wrapper hands
// every call on except a write made while full is set. One object may live at a time, since the
// wrappers find it through the static self_, and it must outlive every connection opened through
// it, because those keep using vfs_.
class FullDiskVfs {
 public:
  FullDiskVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    // The copy keeps the default's other entry points, such as delete and access, so only opening
    // is changed.
    vfs_ = *real_;
    vfs_.zName = "qorvex-full-disk";
    // SQLite allocates szOsFile bytes per open file: the wrapper comes first and the real file's
    // own structure right behind it.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    self_ = this;
    // The 1 makes this the default, so code that names no VFS gets it. The structure has to be
    // complete by now, as SQLite keeps the pointer.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDiskVfs() {
    sqlite3_vfs_unregister(&vfs_);
    // Registering the real one again with 1 makes it the default once more, whatever else is
    // registered.
    sqlite3_vfs_register(real_, 1);
    self_ = nullptr;
  }
  /// While set, every write fails as on a full disk.
  std::atomic<bool> full{false};
  /// Writes refused so far.
  std::atomic<int> refused{0};

 private:
  // base must stay the first member: SQLite holds a sqlite3_file pointer, and Of casts that same
  // address back to File.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    sqlite3_io_methods methods;
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
    File* f = Of(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    // The real open gets real_, not vfs, so it sees its own pAppData instead of this object.
    const int rc = self->real_->xOpen(self->real_, name, f->real, flags, out);
    // SQLite calls xClose even after a failed open if pMethods is set, so it is cleared while the
    // wrapper's table is still unfilled.
    if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
      f->base.pMethods = nullptr;
      return rc;
    }
    // The copy brings iVersion along, which tells SQLite whether the shared-memory and fetch
    // methods further down may be called.
    f->methods = *f->real->pMethods;
    f->methods.xClose = [](sqlite3_file* x) { return Of(x)->real->pMethods->xClose(Of(x)->real); };
    f->methods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
      return Of(x)->real->pMethods->xRead(Of(x)->real, b, n, o);
    };
    // A captureless lambda is needed for a plain function pointer, and xWrite receives only the
    // file, hence self_. A refused write never reaches the real file; truncates and syncs still
    // do.
    f->methods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
      if (self_->full.load()) {
        ++self_->refused;
        return SQLITE_FULL;
      }
      return Of(x)->real->pMethods->xWrite(Of(x)->real, b, n, o);
    };
    f->methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 size) {
      return Of(x)->real->pMethods->xTruncate(Of(x)->real, size);
    };
    f->methods.xSync = [](sqlite3_file* x, int flags) {
      return Of(x)->real->pMethods->xSync(Of(x)->real, flags);
    };
    f->methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* size) {
      return Of(x)->real->pMethods->xFileSize(Of(x)->real, size);
    };
    f->methods.xLock = [](sqlite3_file* x, int l) {
      return Of(x)->real->pMethods->xLock(Of(x)->real, l);
    };
    f->methods.xUnlock = [](sqlite3_file* x, int l) {
      return Of(x)->real->pMethods->xUnlock(Of(x)->real, l);
    };
    f->methods.xCheckReservedLock = [](sqlite3_file* x, int* r) {
      return Of(x)->real->pMethods->xCheckReservedLock(Of(x)->real, r);
    };
    f->methods.xFileControl = [](sqlite3_file* x, int op, void* arg) {
      return Of(x)->real->pMethods->xFileControl(Of(x)->real, op, arg);
    };
    f->methods.xSectorSize = [](sqlite3_file* x) {
      return Of(x)->real->pMethods->xSectorSize(Of(x)->real);
    };
    f->methods.xDeviceCharacteristics = [](sqlite3_file* x) {
      return Of(x)->real->pMethods->xDeviceCharacteristics(Of(x)->real);
    };
    f->methods.xShmMap = [](sqlite3_file* x, int pg, int sz, int extend, void volatile** p) {
      return Of(x)->real->pMethods->xShmMap(Of(x)->real, pg, sz, extend, p);
    };
    f->methods.xShmLock = [](sqlite3_file* x, int offset, int n, int flags) {
      return Of(x)->real->pMethods->xShmLock(Of(x)->real, offset, n, flags);
    };
    f->methods.xShmBarrier = [](sqlite3_file* x) {
      Of(x)->real->pMethods->xShmBarrier(Of(x)->real);
    };
    f->methods.xShmUnmap = [](sqlite3_file* x, int del) {
      return Of(x)->real->pMethods->xShmUnmap(Of(x)->real, del);
    };
    f->methods.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
      return Of(x)->real->pMethods->xFetch(Of(x)->real, o, n, p);
    };
    f->methods.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
      return Of(x)->real->pMethods->xUnfetch(Of(x)->real, o, p);
    };
    f->base.pMethods = &f->methods;
    return rc;
  }

  static inline FullDiskVfs* self_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace qorvex
