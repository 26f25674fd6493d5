// The records and object data a read of many nodes makes: plain records in every
// respect, each deleted on its own, in any order and on any thread, while the others
// stay whole; the memory under them goes with the last (the leak check and the address
// checker of the test build see the rest).
#include "RepoTestUtil.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Enough nodes for several slabs of records and of data.
const int kObjects = 5000;
const int kDirectories = 7;

class LoadedRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/loaded-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    server.reset(new FileRepoServer(dir.c_str(), "loaded", Server::BIN));
    MList<Node*> records;
    for (int d = 1; d <= kDirectories; ++d) records.append(new Node(-d, ("d" + std::to_string(d)).c_str(), 0, "", 5));
    for (int i = 1; i <= kObjects; ++i) {
      Node* n = new Node(i, ("o" + std::to_string(i)).c_str(), -(i % kDirectories + 1), "", 1000 + i);
      n->data = new Data();
      // Every tenth object without pairs: its data is made empty rather than left encoded.
      if (i % 10 != 0) {
        n->data->append("text", KovRepoStringData(("value " + std::to_string(i)).c_str()));
        n->data->append("ref", KovRepoInteger(i));
      }
      records.append(n);
    }
    server->getCache().add(records);
    std::ostringstream out;
    server->setOutputStream(&out);
    server->writeCommittedNodes();
    server->setOutputStream(nullptr);
    bytes = out.str();
  }
  void TearDown() override {
    server.reset();
    rmdir(dir.c_str());
  }

  std::vector<Node*> read(const std::string& from, int count) {
    std::istringstream in(from);
    server->setInputStream(&in);
    std::vector<Node*> nodes;
    server->readNodes(count, nodes);
    server->setInputStream(nullptr);
    return nodes;
  }

  // What a read node holds, as text.
  static std::string describe(Node* n) {
    std::string text = std::to_string(n->id) + " " + n->getNodeNameStr() + " " + std::to_string(n->parentId) + " " +
                       std::to_string(n->lastModified);
    for (int i = 0; n->data != nullptr && i < n->data->getNumValues(); ++i) {
      const MAssociativeData* pair = n->data->getNthValue(i);
      text += std::string(" ") + pair->getName() + "=" + str(pair->getData()->toString());
    }
    return text;
  }
  static std::string expected(int id) {
    if (id < 0) return std::to_string(id) + " d" + std::to_string(-id) + " 0 5";
    std::string text = std::to_string(id) + " o" + std::to_string(id) + " " + std::to_string(-(id % kDirectories + 1)) +
                       " " + std::to_string(1000 + id);
    if (id % 10 != 0) text += " text=value " + std::to_string(id) + " ref=" + std::to_string(id);
    return text;
  }

  std::string dir;
  std::unique_ptr<FileRepoServer> server;
  std::string bytes;
};

TEST_F(LoadedRecords, ArePlainRecordsThatLiveAndGoOneByOne) {
  std::vector<Node*> nodes = read(bytes, kObjects + kDirectories);
  ASSERT_EQ(nodes.size(), static_cast<size_t>(kObjects + kDirectories));
  for (Node* n : nodes) {
    EXPECT_EQ(n->getClassId(), Node::classId());
    EXPECT_STREQ(n->getClassName(), "Node");
    ASSERT_NE(n->data, nullptr);
    EXPECT_STREQ(n->data->getClassName(), "Data");
  }
  // Copies are independent of what they copy.
  std::vector<std::unique_ptr<Node>> copies;
  for (size_t i = 0; i < nodes.size(); i += 97) copies.emplace_back(nodes[i]->clone(true));
  // Data replaced and records deleted here and there, in no order of their making, with
  // the rest read afterwards.
  for (size_t i = 0; i < nodes.size(); i += 3) {
    delete nodes[i]->data;
    nodes[i]->data = nullptr;
  }
  for (size_t i = 1; i < nodes.size(); i += 2) {
    delete nodes[i];
    nodes[i] = nullptr;
  }
  for (size_t i = 0; i < nodes.size(); i += 2) {
    if (i % 3 == 0) {
      nodes[i]->data = new Data();
      EXPECT_EQ(describe(nodes[i]).find('='), std::string::npos);
    } else {
      EXPECT_EQ(describe(nodes[i]), expected(nodes[i]->id));
    }
  }
  for (size_t i = 0; i < nodes.size(); i += 2) {
    if (i % 6 == 0) continue;
    delete nodes[i];
    nodes[i] = nullptr;
  }
  for (const std::unique_ptr<Node>& copy : copies) EXPECT_EQ(describe(copy.get()), expected(copy->id));
  for (Node* n : nodes) delete n;
}

TEST_F(LoadedRecords, AFailedReadLeavesWhatItReadToTheCaller) {
  // Cut inside a node well past the first slabs: the records read before the cut are the
  // caller's, the one cut short goes while the read still fills its slab.
  const std::string cut = bytes.substr(0, bytes.size() * 2 / 3);
  std::istringstream in(cut);
  server->setInputStream(&in);
  std::vector<Node*> nodes;
  EXPECT_THROW(server->readNodes(kObjects + kDirectories, nodes), RepoException);
  server->setInputStream(nullptr);
  ASSERT_GT(nodes.size(), 1000u);
  ASSERT_LT(nodes.size(), static_cast<size_t>(kObjects));
  EXPECT_EQ(describe(nodes.back()), expected(nodes.back()->id));
  for (Node* n : nodes) delete n;
}

TEST_F(LoadedRecords, ThreadsDeleteRecordsOfTheSameSlabs) {
  std::vector<Node*> nodes = read(bytes, kObjects + kDirectories);
  const Node* last = nodes.back();
  // Each thread takes every fourth record, so that all of them give cells back to the
  // same slabs at once; the last record stays until they are done.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&nodes, t] {
      for (size_t i = static_cast<size_t>(t); i + 1 < nodes.size(); i += 4) {
        (void)nodes[i]->data->getNumValues();
        delete nodes[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(describe(const_cast<Node*>(last)), expected(last->id));
  delete last;
}

}  // namespace

namespace {

// Hands out its text a few bytes at a time, so that what is read from it keeps running
// past the end of what the buffer holds at hand.
class TrickleBuf : public std::streambuf {
 public:
  TrickleBuf(const std::string& text, size_t piece) : text(text), piece(piece), at(0) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (at >= text.size()) return traits_type::eof();
    char* from = &text[at];
    const size_t n = std::min(piece, text.size() - at);
    at += n;
    setg(from, from, from + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text;
  size_t piece;
  size_t at;
};

void putWord(std::string& out, unsigned int value, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST_F(LoadedRecords, NamesReadWholeWhereverTheInputBreaks) {
  // Names of every length around the pooled and the stack-held ones, names with a NUL
  // (they end there) and with a '/', each an object without data.
  std::vector<std::string> names;
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  // Around the longest name a record keeps next to itself.
  for (size_t n : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{3000}}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::string name;
    for (size_t i = 0; i < n; ++i) name += static_cast<char>('a' + (i * 7 + n) % 26);
    names.push_back(name);
  }
  names.push_back(std::string("before\0after", 12));
  names.push_back(std::string("\0", 1));
  names.push_back("a/b");
  names.push_back("a much longer name/with a slash");
  std::string encoded;
  for (size_t i = 0; i < names.size(); ++i) {
    putWord(encoded, static_cast<unsigned int>(i + 1), 4);
    putWord(encoded, 0, 4);
    putWord(encoded, 0, 4);
    putWord(encoded, 5000, 4);
    putWord(encoded, static_cast<unsigned int>(names[i].size()), 4);
    encoded += names[i];
    putWord(encoded, 0, 2);
  }
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, encoded.size()}) {
    SCOPED_TRACE(piece);
    TrickleBuf buf(encoded, piece);
    std::istream in(&buf);
    server->setInputStream(&in);
    std::vector<Node*> nodes;
    server->readNodes(static_cast<int>(names.size()), nodes);
    server->setInputStream(nullptr);
    ASSERT_EQ(nodes.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string text(names[i].c_str());
      const std::string want = text.find('/') == std::string::npos
                                   ? text
                                   : std::string(MGlobalName(MBasicString(), MBasicString(text.c_str())).getPathChars());
      EXPECT_EQ(std::string(nodes[i]->getNodeNameStr()), want) << i;
      EXPECT_EQ(nodes[i]->id, static_cast<int>(i + 1));
      EXPECT_EQ(nodes[i]->lastModified, 5);
    }
    for (Node* n : nodes) delete n;
  }
  // A name cut short is missing data, as before.
  std::string cut;
  putWord(cut, 1, 4);
  putWord(cut, 0, 4);
  putWord(cut, 0, 4);
  putWord(cut, 5000, 4);
  putWord(cut, 20, 4);
  cut += "only ten b";
  for (size_t piece : {size_t{3}, cut.size()}) {
    TrickleBuf buf(cut, piece);
    std::istream in(&buf);
    server->setInputStream(&in);
    std::vector<Node*> nodes;
    EXPECT_THROW(server->readNodes(1, nodes), RepoException);
    server->setInputStream(nullptr);
    EXPECT_TRUE(nodes.empty());
  }
}

namespace {

// count objects under the root named by name(i), without data.
std::string encodeNamed(int count, std::string (*name)(int)) {
  std::string encoded;
  for (int i = 1; i <= count; ++i) {
    const std::string text = name(i);
    putWord(encoded, static_cast<unsigned int>(i), 4);
    putWord(encoded, 0, 4);
    putWord(encoded, 0, 4);
    putWord(encoded, 5000, 4);
    putWord(encoded, static_cast<unsigned int>(text.size()), 4);
    encoded += text;
    putWord(encoded, 0, 2);
  }
  return encoded;
}

// The name the fixture gave the node of an id.
std::string readName(int id) { return id < 0 ? "d" + std::to_string(-id) : "o" + std::to_string(id); }

std::string longName(int i) { return std::string(1000, static_cast<char>('a' + i % 26)) + std::to_string(i); }

}  // namespace

TEST_F(LoadedRecords, NamesKeptWithTheRecordsChangeAndCopyAsAnyName) {
  std::vector<Node*> nodes = read(bytes, kObjects + kDirectories);
  // Copies outlive their records, and compare equal to names made from the text.
  std::vector<std::pair<int, MGlobalName>> copies;
  for (size_t i = 0; i < nodes.size(); i += 50) copies.emplace_back(nodes[i]->id, nodes[i]->getNodeName());
  // Renamed to texts of every kind of storage (the table, pooled blocks, the heap), by
  // assignment and by taking another record's state, before and after their neighbours go.
  const char* const renames[] = {"x", "ab", "o12345", "fifteen chars..", "sixteen chars...",
                                 "a name longer than any pooled text"};
  const size_t kinds = sizeof renames / sizeof renames[0];
  for (size_t i = 0; i < nodes.size(); i += 7) {
    nodes[i]->name = MGlobalName(MBasicString(), MBasicString(renames[i % kinds]));
  }
  std::unique_ptr<Node> model(new Node(77, "model name", -1, "", 9));
  for (size_t i = 3; i < nodes.size(); i += 7) nodes[i]->set(model.get(), 0, 1);
  for (size_t i = 1; i < nodes.size(); i += 2) {
    if (i % 7 == 0 || i % 7 == 3) continue;
    delete nodes[i];
    nodes[i] = nullptr;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] == nullptr) continue;
    const std::string want = i % 7 == 0 ? renames[i % kinds] : i % 7 == 3 ? "model name" : readName(nodes[i]->id);
    EXPECT_EQ(std::string(nodes[i]->getNodeNameStr()), want) << i;
    EXPECT_EQ(nodes[i]->getNodeName(), MGlobalName(MBasicString(), MBasicString(want.c_str()))) << i;
  }
  for (Node* n : nodes) delete n;
  for (const auto& copy : copies) {
    const std::string want = readName(copy.first);
    EXPECT_STREQ(copy.second.getPathChars(), want.c_str());
    EXPECT_EQ(copy.second, MGlobalName(MBasicString(), MBasicString(want.c_str())));
  }
  // Long names fill slabs with text faster than with records: each stays whole.
  const int kLong = 300;
  std::vector<Node*> named = read(encodeNamed(kLong, longName), kLong);
  ASSERT_EQ(named.size(), static_cast<size_t>(kLong));
  for (int i = 0; i < kLong; ++i) EXPECT_EQ(std::string(named[static_cast<size_t>(i)]->getNodeNameStr()), longName(i + 1));
  for (size_t i = 0; i < named.size(); i += 2) delete named[i];
  for (size_t i = 1; i < named.size(); i += 2) {
    EXPECT_EQ(std::string(named[i]->getNodeNameStr()), longName(static_cast<int>(i) + 1));
    delete named[i];
  }
}

namespace {

void putBlock(std::string& out, const std::string& bytes) {
  putWord(out, static_cast<unsigned int>(bytes.size()), 4);
  out += bytes;
}

// A node under the root of id 1 whose encoded object data is data.
std::string nodeWithData(const std::string& data) {
  std::string encoded;
  putWord(encoded, 1, 4);
  putWord(encoded, 0, 4);
  putWord(encoded, 0, 4);
  putWord(encoded, 5000, 4);
  putBlock(encoded, "o1");
  return encoded + data;
}

// Every pair as name:class=text, nested data in braces.
std::string pairsOf(const Data& data) {
  std::string text;
  for (int i = 0; i < data.getNumValues(); ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    const KovRepoData* value = pair->getData();
    text += std::string(pair->getName()) + ":" + (value != nullptr ? value->getClassName() : "null") + "=";
    const Data* inner = dynamic_cast<const Data*>(value);
    if (inner != nullptr) {
      text += "{" + pairsOf(*inner) + "}";
    } else if (value != nullptr) {
      text += str(value->toString());
    }
    text += " ";
  }
  return text;
}

}  // namespace

TEST_F(LoadedRecords, ObjectDataPassedByWholeOrRefusedAsItsOwnReadRefusesIt) {
  // Pairs of every tag, after a text long enough to stand across the pieces below.
  std::string plain;
  putBlock(plain, "s");
  plain += 'S';
  putBlock(plain, std::string(300, 'v'));
  putBlock(plain, "i");
  plain += 'I';
  putWord(plain, 0xFFFFFFFEu, 4);
  putBlock(plain, "n");
  plain += 'N';
  putBlock(plain, "b");
  plain += 'B';
  putBlock(plain, std::string("\0\1\2", 3));
  putBlock(plain, "");
  plain += 'S';
  putBlock(plain, "");
  std::string nested;
  putBlock(nested, "d");
  nested += 'D';
  putWord(nested, 2, 2);
  nested += plain.substr(0, plain.find("i") - 4);  // the text pair
  putBlock(nested, "x");
  nested += 'I';
  putWord(nested, 7, 4);
  const std::string plainData = std::string("\0\5", 2) + plain;
  const std::string nestedData = std::string("\0\6", 2) + plain + nested;

  // What a read of the data on its own makes of it, or how it refuses it.
  auto single = [&](const std::string& data) {
    std::istringstream in(data);
    server->setInputStream(&in);
    std::string pairs;
    const std::string failure = repoFailure([&] {
      std::unique_ptr<Data> read(server->readData());
      pairs = pairsOf(*read);
    });
    server->setInputStream(nullptr);
    return failure == "none" ? pairs : failure;
  };
  auto loaded = [&](const std::string& data, size_t piece) {
    TrickleBuf buf(nodeWithData(data), piece);
    std::istream in(&buf);
    server->setInputStream(&in);
    std::vector<Node*> nodes;
    std::string outcome = repoFailure([&] { server->readNodes(1, nodes); });
    server->setInputStream(nullptr);
    if (outcome == "none") {
      EXPECT_EQ(nodes.size(), 1u);
      if (nodes.size() == 1 && nodes[0]->data != nullptr) outcome = pairsOf(*nodes[0]->data);
    }
    for (Node* n : nodes) delete n;
    return outcome;
  };

  const size_t valueLength = plain.find('S') + 1;  // the text's length word
  // Small pairs only, so that the window's end falls inside every field below.
  std::string small;
  putBlock(small, "a");
  small += 'S';
  putBlock(small, "xy");
  putBlock(small, "b");
  small += 'I';
  putWord(small, 9, 4);
  putBlock(small, "c");
  small += 'B';
  putBlock(small, "z");
  std::string lastText;  // the last pair's text one byte short of its length
  putBlock(lastText, "t");
  lastText += 'S';
  putWord(lastText, 5, 4);
  lastText += "abcd";
  std::string lastNumber;  // the last pair's number one byte short
  putBlock(lastNumber, "i");
  lastNumber += 'I';
  lastNumber += std::string("\0\0\1", 3);
  std::string lastName;  // the last pair's name one byte short, then nothing
  putWord(lastName, 2, 4);
  lastName += "n";
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"plain pairs", plainData},
      {"plain pairs, then nested data", nestedData},
      {"a negative name length", std::string("\0\1\xFF\xFF\xFF\xFF", 6)},
      {"a negative value length", std::string("\0\1", 2) + plain.substr(0, valueLength) + "\x80\0\0\0"},
      {"a value longer than the input", std::string("\0\1", 2) + plain.substr(0, valueLength) + "\x7F\xFF\xFF\xFF"},
      {"a name longer than the input", std::string("\0\1\0\0\1\0nn", 8)},
      {"input ends after a name", std::string("\0\1\0\0\0\1n", 7)},
      {"input ends in a number", std::string("\0\5", 2) + plain.substr(0, plain.find('I') + 3)},
      {"a bad tag", std::string("\0\1\0\0\0\1n?", 8)},
      {"more pairs promised than there are", std::string("\0\7", 2) + plain},
      {"small pairs, the last text one byte short", std::string("\0\4", 2) + small + lastText},
      {"small pairs, the last number one byte short", std::string("\0\4", 2) + small + lastNumber},
      {"small pairs, the last name one byte short", std::string("\0\4", 2) + small + lastName},
      {"small pairs", std::string("\0\3", 2) + small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string want = single(c.data);
    // The sound data reads, the damaged is refused.
    if (&c - cases < 2) {
      EXPECT_NE(want.find("s:KovRepoStringData=vvv"), std::string::npos) << want;
    } else if (&c == &cases[std::size(cases) - 1]) {
      EXPECT_NE(want.find("b:"), std::string::npos) << want;
    } else {
      EXPECT_NE(want.find("Exception: "), std::string::npos) << want;
    }
    std::vector<size_t> pieces{1, 5, 64, c.data.size() + 100};
    // Short data: the window's end at every place in it.
    if (c.data.size() < 200) {
      for (size_t piece = 2; piece < c.data.size() + 40; ++piece) pieces.push_back(piece);
    }
    for (size_t piece : pieces) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(loaded(c.data, piece), want);
    }
  }
}
