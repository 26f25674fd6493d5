// Where the records and object data of one read of an instance come from: cells of
// large slabs rather than a heap block each, since a large instance makes millions of
// them at once and its server frees them all at once again. A cell goes back on its own
// when its record or data is deleted, as any other would be (on any thread); the heap
// block under a run of slabs is freed when the last cell of those slabs comes back. What
// is made here is a plain Node and a plain Data in every other respect.
#ifndef REPO_LOADEDRECORDARENA_H
#define REPO_LOADEDRECORDARENA_H

#include <cstddef>
#include <cstdint>

class Data;
class EncodedDataBlock;
class Node;

class LoadedRecordArena {
 public:
  LoadedRecordArena();
  // Gives up the arena's hold on the slabs it was filling; what it made stays.
  ~LoadedRecordArena();

  // A record as Node() makes it.
  Node* newNode();
  // The same, named as MGlobalName::setElement names it after the n characters at name
  // (at least 2 and at most kLongestKeptName, no NUL or '/' among them), whose text is
  // kept in the record's own slab: it lives as long as the record, with no block or
  // release of its own.
  Node* newNode(const char* name, std::size_t n);
  static const std::size_t kLongestKeptName = 1024;
  // Empty data as Data() makes it.
  Data* newData();
  // Data as Data(block, bytes) makes it.
  Data* newData(EncodedDataBlock* block, const char* bytes);

  // One run of cells, and the heap block of several of them, defined with the arena.
  struct Slab;
  struct Group;

 private:
  LoadedRecordArena(const LoadedRecordArena&) = delete;
  LoadedRecordArena& operator=(const LoadedRecordArena&) = delete;

  // Has the system map in at once the pages lying wholly within the bytes at memory,
  // which are about to be written throughout: one call rather than a fault per page
  // (fresh heap, or pages shared with a forked child since).
  static void mapIn(void* memory, std::size_t bytes);

  // Takes cells of one size from a slab until it is full, then from a fresh one.
  class Filler {
   public:
    // Fresh slabs come from the group at groups, which the filler may replace.
    Filler(std::size_t cellSize, Group*& groups)
        : cellSize(cellSize), groups(&groups), slab(nullptr), next(nullptr), end(nullptr), made(0) {}
    ~Filler() { leave(); }
    // Room for one object; the slab counts its hold once the filler leaves it.
    void* take() {
      if (__builtin_expect(static_cast<std::size_t>(end - next) < cellSize, 0)) return takeFresh(0);
      char* cell = next;
      next += cellSize;
      ++made;
      return cell;
    }
    // The same, with extra bytes in the same slab, taken from its end down, at tail:
    // they share the cell's hold.
    void* take(std::size_t extra, char*& tail) {
      if (__builtin_expect(static_cast<std::size_t>(end - next) < cellSize + extra, 0)) takeFresh(extra);
      end -= extra;
      tail = end;
      char* cell = next;
      next += cellSize;
      ++made;
      return cell;
    }
    // Hands the slab being filled the holds of the cells taken from it and lets it go.
    void leave();

   private:
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    // Moves on to a fresh slab; the first take(), with room for extra bytes, is made
    // from it.
    void* takeFresh(std::size_t extra);

    std::size_t cellSize;
    Group** groups;
    Slab* slab;
    char* next;
    char* end;
    std::int64_t made;  // cells taken from slab, not yet among its holds
  };

  // Where fresh slabs come from, apart for records and data: data is replaced while its
  // records stay, and a group shared with them would keep the freed data's memory. Declared
  // ahead of the fillers using them.
  Group* nodeGroup;
  Group* dataGroup;
  Filler nodes;
  Filler data;
};

#endif
