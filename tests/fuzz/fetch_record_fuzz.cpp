// FetchRecord decoding: the input scripts writes of texts and byte buffers, then reads of any
// kind in any order. Reads that match the writes give the fields back exactly; reads that do
// not match never take more bytes than the record holds, and once the record is used up every
// further field is empty.
#include <vector>

#include "fetch/fetch.h"
#include "tests/fuzz/fuzz_support.h"

namespace qorvex::fuzz {
namespace {

struct Field {
  bool isText = false;
  std::string bytes;
};

}  // namespace

void FuzzOne(Input& in) {
  const unsigned writes = in.Byte() % 8;
  const unsigned readKinds = in.Byte();

  std::vector<Field> fields;
  FetchRecord record;
  size_t recordSize = 0;
  for (unsigned i = 0; i < writes; ++i) {
    Field f;
    f.isText = in.Flag();
    const size_t length = in.Byte();
    std::string_view rest = in.Rest();
    f.bytes.assign(rest.substr(0, length));
    for (size_t k = 0; k < f.bytes.size(); ++k)
      in.Byte();
    if (f.isText) {
      // A text ends at its first zero byte.
      f.bytes = f.bytes.substr(0, f.bytes.find('\0'));
      record.WriteText(f.bytes);
      recordSize += f.bytes.size() + 1;
    } else {
      record.WriteBytes(ByteBuffer(f.bytes.begin(), f.bytes.end()));
      recordSize += 4 + f.bytes.size();
    }
    fields.push_back(f);
  }
  FUZZ_CHECK(record.Empty() == (recordSize == 0));

  // Matching reads.
  record.Rewind();
  for (const Field& f : fields) {
    if (f.isText) {
      FUZZ_CHECK(record.ReadText() == f.bytes);
    } else {
      const ByteBuffer b = record.ReadBytes();
      FUZZ_CHECK(std::string(b.begin(), b.end()) == f.bytes);
    }
  }
  FUZZ_CHECK(record.ReadText().empty());
  FUZZ_CHECK(record.ReadBytes().empty());

  // Reads of the kinds the input picks, matching or not.
  record.Rewind();
  size_t taken = 0;
  for (int i = 0; i < 8; ++i) {
    if ((readKinds >> i) & 1) {
      const Text t = record.ReadText();
      FUZZ_CHECK(t.find('\0') == std::string::npos);
      taken += t.size();
    } else {
      taken += record.ReadBytes().size();
    }
    FUZZ_CHECK(taken <= recordSize);
  }

  // A record cleared is empty and reads as empty.
  record.Clear();
  FUZZ_CHECK(record.Empty());
  FUZZ_CHECK(record.ReadText().empty() && record.ReadBytes().empty());
}

}  // namespace qorvex::fuzz
