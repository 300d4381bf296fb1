// What reading a setup document costs at its worst: for the most hostile
// shapes that fit the 64 KiB cap, in either form, the time to read or refuse
// one and the most memory the read holds at once. Shared objects of the
// binary form stand for a tree far larger than the file, as libplist copies
// one for every reference; the reader must measure them without doing so.

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "SetupDocument.h"
#include "setup_document_builders.h"

namespace {

constexpr int kRuns = 25;
constexpr double kGoalMilliseconds = 10.0;
constexpr long kGoalKiB = 4 * 1024;
// A string that leaves room in the file for a few thousand references to it.
constexpr std::size_t kLongString = 60000;

using Refs = std::vector<std::uint64_t>;

// The document `make(n)` for the largest n whose document fits the size cap;
// a document grows with its n.
template <typename Make> std::string Filled(Make make) {
  std::size_t low = 0;
  std::size_t high = kMaxSetupDocumentBytes;
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (make(middle).size() <= static_cast<std::size_t>(kMaxSetupDocumentBytes)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return make(low);
}

Refs Sequence(std::uint64_t first, std::size_t count) {
  Refs refs;
  for (std::size_t at = 0; at < count; ++at) {
    refs.push_back(first + at);
  }
  return refs;
}

std::string Repeated(const std::string& text, std::size_t times) {
  std::string repeated;
  for (std::size_t time = 0; time < times; ++time) {
    repeated += text;
  }
  return repeated;
}

// --- the binary form ---

std::string StringSharedAsValues(std::size_t refs) {
  return BinaryList({DictObject({1}, {2}, 2), AsciiObject("v"), ArrayObject(Refs(refs, 3), 2),
                     AsciiObject(std::string(kLongString, 's'))},
                    2);
}

std::string StringSharedAsKeysOfADictionary(std::size_t pairs) {
  return BinaryList({DictObject({1}, {2}, 2), AsciiObject("d"),
                     DictObject(Refs(pairs, 3), Refs(pairs, 4), 2),
                     AsciiObject(std::string(kLongString, 'k')), "\x10\x01"},
                    2);
}

std::string StringSharedAsKeysOfDictionaries(std::size_t dictionaries) {
  std::vector<std::string> objects{DictObject({1}, {2}, 2), AsciiObject("a"),
                                   ArrayObject(Sequence(5, dictionaries), 2),
                                   AsciiObject(std::string(kLongString, 'k')), "\x10\x01"};
  for (std::size_t at = 0; at < dictionaries; ++at) {
    objects.push_back(DictObject({3}, {4}, 2));
  }
  return BinaryList(objects, 2);
}

// Seven arrays below the top dictionary, each holding the next `refs`
// times, the last an integer: refs^7 integers once expanded.
std::string ArraysSharedEightDeep(std::size_t refs) {
  std::vector<std::string> objects{DictObject({1}, {2}, 2), AsciiObject("n")};
  for (std::uint64_t level = 0; level < 7; ++level) {
    objects.push_back(ArrayObject(Refs(refs, objects.size() + 1), 2));
  }
  objects.push_back("\x10\x01");
  return BinaryList(objects, 2);
}

std::string WideDictionary(std::size_t keys) {
  std::vector<std::string> objects{DictObject(Sequence(2, keys), Refs(keys, 1), 2), "\x10\x01"};
  for (std::size_t key = 0; key < keys; ++key) {
    objects.push_back(AsciiObject(Numbered("k", key)));
  }
  return BinaryList(objects, 2);
}

std::string ManySmallObjects(std::size_t integers) {
  std::vector<std::string> objects{DictObject({1}, {2}, 2), AsciiObject("m"),
                                   ArrayObject(Sequence(3, integers), 2)};
  for (std::size_t at = 0; at < integers; ++at) {
    objects.push_back(std::string("\x10") + static_cast<char>(at & 0xFF));
  }
  return BinaryList(objects, 2);
}

std::string DeepestBinary(std::size_t arrays) {
  std::vector<std::string> objects{DictObject({1}, {2}, 2), AsciiObject("d")};
  for (std::size_t array = 0; array < arrays; ++array) {
    objects.push_back(ArrayObject({objects.size() + 1}, 2));
  }
  objects.push_back("\xA0");
  return BinaryList(objects, 2);
}

// A 30000-byte string in an array 34 times, padded to the bound exactly:
// the largest tree that a binary document may stand for.
std::string BinaryAtTheBound() {
  constexpr qint64 kNode = kSetupDocumentNodeBytes;
  const qint64 shared = kNode + 34 * (kNode + 30000);
  // Beside it the top dictionary, two keys of a byte each and the padding.
  const qint64 padding = kMaxSetupDocumentTreeBytes - 4 * kNode - 2 - shared;
  return BinaryList({DictObject({1, 2}, {3, 4}, 2), AsciiObject("p"), AsciiObject("s"),
                     AsciiObject(std::string(static_cast<std::size_t>(padding), 'p')),
                     ArrayObject(Refs(34, 5), 2), AsciiObject(std::string(30000, 's'))},
                    2);
}

// --- the XML form ---

std::string XmlString(std::size_t bytes) {
  return Dict(Entry("s", "<string>" + std::string(bytes, 's') + "</string>"));
}

std::string XmlTruths(std::size_t truths) {
  return Dict(Entry("a", "<array>" + Repeated("<true/>", truths) + "</array>"));
}

std::string XmlKeys(std::size_t keys) {
  std::string entries;
  for (std::size_t key = 0; key < keys; ++key) {
    entries += Entry(Numbered("k", key), "<true/>");
  }
  return Dict(entries);
}

// The most truth values whose tree stays within the bound, beside the top
// dictionary and its key: the largest tree an XML document may hold.
std::string XmlAtTheBound() {
  const qint64 truths = (kMaxSetupDocumentTreeBytes - 1) / kSetupDocumentNodeBytes - 3;
  return XmlTruths(static_cast<std::size_t>(truths));
}

std::string DeepestXml(std::size_t arrays) {
  return Dict(Entry("d", Repeated("<array>", arrays) + Repeated("</array>", arrays)));
}

// Entities that expand in an attribute value, which the reader never reads,
// after text that lets a large document expand them the furthest.
std::string XmlAttributeLaughs() {
  const std::string entities = "<!DOCTYPE plist [<!ENTITY a \"" + std::string(1000, 'x') +
                               "\"><!ENTITY b \"" + Repeated("&a;", 100) + "\">]>\n";
  const std::string frame = PlistXml("<dict note=\"\"/>", entities + "<!---->\n");
  const std::size_t references = 60;
  const std::size_t comment = kMaxSetupDocumentBytes - frame.size() - references * 3;
  return PlistXml("<dict note=\"" + Repeated("&b;", references) + "\"/>",
                  entities + "<!--" + std::string(comment, 'c') + "-->\n");
}

// --- measuring ---

struct Shape {
  const char* name;
  std::string document;
};

struct Outcome {
  bool read = false;
  double medianMilliseconds = 0;
  double slowestMilliseconds = 0;
  long peakKiB = -1;
};

long StatusKiB(const char* field) {
  char status[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const ssize_t length = fd >= 0 ? read(fd, status, sizeof status - 1) : -1;
  if (fd >= 0) {
    close(fd);
  }
  if (length <= 0) {
    return -1;
  }
  status[length] = '\0';
  const char* line = std::strstr(status, field);
  return line != nullptr ? std::atol(line + std::strlen(field)) : -1;
}

bool ResetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  const bool reset = fd >= 0 && write(fd, "5", 1) == 1;
  if (fd >= 0) {
    close(fd);
  }
  return reset;
}

// In a child of its own, so that the read finds no heap that an earlier one
// left, with the heap's free pages given back and the peak resident size
// reset first; -1 where the system keeps no such peak. A child maps the
// libraries' code afresh as it runs it, so a first read brings it in.
long PeakKiB(const QString& path) {
  int channel[2];
  if (pipe(channel) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    ReadSetupDocument(path);
    malloc_trim(0);
    long peak = -1;
    if (ResetPeak()) {
      const long before = StatusKiB("VmRSS:");
      ReadSetupDocument(path);
      peak = StatusKiB("VmHWM:") - before;
    }
    _exit(write(channel[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(channel[1]);
  long peak = -1;
  if (child < 0 || read(channel[0], &peak, sizeof peak) != sizeof peak) {
    peak = -1;
  }
  close(channel[0]);
  if (child > 0) {
    waitpid(child, nullptr, 0);
  }
  return peak;
}

Outcome Measure(const QString& path) {
  Outcome outcome;
  std::vector<double> milliseconds;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    outcome.read = ReadSetupDocument(path).presets.has_value();
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  outcome.medianMilliseconds = milliseconds[milliseconds.size() / 2];
  outcome.slowestMilliseconds = milliseconds.back();
  outcome.peakKiB = PeakKiB(path);
  return outcome;
}

} // namespace

int main() {
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::printf("no folder for the documents\n");
    return 1;
  }
  const Shape shapes[] = {
      {"binary: a 60 kB string as every value of an array", Filled(StringSharedAsValues)},
      {"binary: a 60 kB string as every key of a dictionary",
       Filled(StringSharedAsKeysOfADictionary)},
      {"binary: a 60 kB string as the key of every dictionary",
       Filled(StringSharedAsKeysOfDictionaries)},
      {"binary: arrays eight deep, each the next's many times", Filled(ArraysSharedEightDeep)},
      {"binary: a dictionary of distinct keys", Filled(WideDictionary)},
      {"binary: a dictionary of 4000 keys, within the bound", WideDictionary(4000)},
      {"binary: many small objects", Filled(ManySmallObjects)},
      {"binary: the deepest nesting", Filled(DeepestBinary)},
      {"binary: a shared string up to the bound", BinaryAtTheBound()},
      {"binary: a key inside a 16-byte integer", KeyInsideAWideInteger()},
      {"binary: an array inside a 16-byte integer, 2^20 behind", ArrayInsideAWideInteger(20)},
      {"XML: a string", Filled(XmlString)},
      {"XML: truth values in an array", Filled(XmlTruths)},
      {"XML: truth values up to the bound", XmlAtTheBound()},
      {"XML: a dictionary of keys", Filled(XmlKeys)},
      {"XML: the deepest nesting", Filled(DeepestXml)},
      {"XML: entities expanding in an attribute", XmlAttributeLaughs()},
  };
  // What a child that reads a missing file holds: the measure's own floor.
  std::printf("peak of reading no document: %ld KiB\n", PeakKiB(folder.filePath("missing.txt")));
  std::printf("%-56s %6s %8s %10s %10s %9s\n", "document", "bytes", "answer", "median ms",
              "slowest ms", "peak KiB");
  double slowest = 0;
  long largest = 0;
  for (const Shape& shape : shapes) {
    const QString path = folder.filePath("setup.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(shape.document.data(), static_cast<qint64>(shape.document.size())) !=
            static_cast<qint64>(shape.document.size())) {
      std::printf("%s: could not be written\n", shape.name);
      return 1;
    }
    file.close();
    const Outcome outcome = Measure(path);
    std::printf("%-56s %6zu %8s %10.3f %10.3f %9ld\n", shape.name, shape.document.size(),
                outcome.read ? "read" : "refused", outcome.medianMilliseconds,
                outcome.slowestMilliseconds, outcome.peakKiB);
    std::fflush(stdout);
    slowest = std::max(slowest, outcome.slowestMilliseconds);
    largest = std::max(largest, outcome.peakKiB);
  }
  const bool met = slowest < kGoalMilliseconds && largest < kGoalKiB;
  std::printf("slowest read %.3f ms, largest peak %ld KiB (goal: under %.0f ms and %ld KiB): %s\n",
              slowest, largest, kGoalMilliseconds, kGoalKiB, met ? "met" : "missed");
  return met ? 0 : 1;
}
