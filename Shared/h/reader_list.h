#pragma once

#include <list>

// Owns the element readers that a reader appended to a list: the caller
// deletes every one of them, in list order, also when loading them failed
// part-way. Null entries are never dereferenced.
template <typename Reader> class CReaderList {
public:
  CReaderList() = default;
  ~CReaderList() {
    for (Reader* reader : _readers) {
      delete reader;
    }
  }
  CReaderList(const CReaderList&) = delete;
  CReaderList& operator=(const CReaderList&) = delete;

  // The list to hand to the reader that fills it.
  std::list<Reader*>& Items() { return _readers; }

private:
  std::list<Reader*> _readers;
};
