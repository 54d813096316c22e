// A library that velgrade loads as its optional toolkit (libcvapi32.so) and
// that, once loaded, looks up the six toolkit functions the program exports
// by their names, checks that they are the program's own, calls each and
// writes what they answered, one line a call, to the file named by
// VELGRADE_EXPORT_PROBE. It has no toolkit entry points, so the program goes
// on without a toolkit afterwards.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "credentials/sk/SK_Algorithms.h"
#include "credentials/sk/SK_Key.h"
#include "credentials/sk/SK_User.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The exported names: the C++ names of the six functions.
constexpr const char* kExportedNames[] = {
    "_Z15SK_Str2HashTypeRK7GString",
    "_Z15SK_HashType2Stri",
    "_ZNK6SK_Key16GetAlgorithmNameEv",
    "_ZN7SK_User14GenerateRandomER7BinDatam",
    "_ZN7SK_User16GetAlgorithmListEP7GStringPiPmS2_Rmi",
    "_Z22SK_DecodeAlgorithmNameR7GStringPmPiS1_S1_S2_",
};

// Where a symbol lives: "program" when the address the program's handle
// gives for it lies outside this library (a library's own copy would lie in
// it), "library" when it lies here, "none" when it is not found.
const char* LookUp(void* program, const char* name) {
  void* address = program != nullptr ? dlsym(program, name) : nullptr;
  if (address == nullptr) return "none";
  Dl_info found{};
  Dl_info self{};
  if (dladdr(address, &found) == 0 || dladdr(reinterpret_cast<void*>(&LookUp), &self) == 0) return "none";
  return found.dli_fbase == self.dli_fbase ? "library" : "program";
}

void ReportLookups(FILE* out) {
  void* program = dlopen(nullptr, RTLD_NOW);
  for (const char* name : kExportedNames) std::fprintf(out, "found %s in %s\n", name, LookUp(program, name));
  if (program != nullptr) dlclose(program);
}

void ReportDecoding(FILE* out) {
  static const char* const kNames[] = {
      "CAST-128", "CAST-80", "CAST-64", "CAST-40", "CAST", "DES",   "Triple DES", "RC2-40", "RC2-128",  "RC2",
      "0",        "1",       "2",       "MD2",     "MD5",  "SHA-1", "cast-128",   "sha-1",  "CAST-129", ""};
  for (const char* text : kNames) {
    GString name(text);
    unsigned long bits = 7, reserved1 = 7, reserved2 = 7;
    SKKEYTYPE keyType = 7;
    SKHASHERTYPE hashType = 7;
    SK_Status status = SK_DecodeAlgorithmName(name, &bits, &keyType, &reserved1, &reserved2, &hashType);
    std::fprintf(out, "decode \"%s\" status %d name \"%s\" key %d bits %lu hash %d cleared %lu %lu\n", text,
                 status, name.Text(), keyType, bits, hashType, reserved1, reserved2);
  }
}

void ReportHashTypes(FILE* out) {
  for (const char* text : {"SHA-1", "MD5", "CAST-128", "sha-1", ""}) {
    std::fprintf(out, "str2hash \"%s\" %d\n", text, SK_Str2HashType(GString(text)));
  }
  for (SKHASHERTYPE type = 0; type <= 4; ++type) {
    std::fprintf(out, "hash2str %d \"%s\"\n", type, SK_HashType2Str(type).Text());
  }
}

void ReportKeyNames(FILE* out) {
  static const struct {
    SKKEYTYPE type;
    unsigned long bits;
  } kKeys[] = {{1, 128}, {9, 40}, {11, 80}, {2, 64}, {12, 192}, {13, 40}, {5, 128}};
  for (const auto& key : kKeys) {
    std::fprintf(out, "key %d %lu \"%s\"\n", key.type, key.bits,
                 SK_Key(key.type, key.bits).GetAlgorithmName().Text());
  }
}

void ReportRandom(FILE* out, SK_User& user) {
  for (unsigned long length : {0ul, 1ul, 37ul}) {
    BinData bytes;
    SK_Status status = user.GenerateRandom(bytes, length);
    std::fprintf(out, "random %lu status %d length %zu\n", length, status, bytes.GetLength());
  }
  BinData first, second;
  bool differ = user.GenerateRandom(first, 32) == kSkOk && user.GenerateRandom(second, 32) == kSkOk &&
                std::memcmp(first.GetData(), second.GetData(), 32) != 0;
  std::fprintf(out, "random draws differ %s\n", differ ? "yes" : "no");
}

void ReportAlgorithmList(FILE* out, SK_User& user) {
  for (SKALGCLASS algClass : {1, 4, 2}) {
    GString names[4];
    SKKEYTYPE keyTypes[4] = {};
    unsigned long keyBits[4] = {};
    SKHASHERTYPE hashTypes[4] = {};
    unsigned long count = 4;
    SK_Status status = user.GetAlgorithmList(names, keyTypes, keyBits, hashTypes, count, algClass);
    std::fprintf(out, "list class %d status %d count %lu", algClass, status, count);
    for (unsigned long i = 0; i < count && i < 4; ++i) {
      std::fprintf(out, " \"%s\" %d %lu %d", names[i].Text(), keyTypes[i], keyBits[i], hashTypes[i]);
    }
    std::fprintf(out, "\n");
  }
  unsigned long available = 0;
  SK_Status status = user.GetAlgorithmList(nullptr, nullptr, nullptr, nullptr, available, 1);
  std::fprintf(out, "list class 1 available status %d count %lu\n", status, available);
  GString one[1];
  unsigned long capacity = 1;
  status = user.GetAlgorithmList(one, nullptr, nullptr, nullptr, capacity, 1);
  std::fprintf(out, "list class 1 capacity 1 status %d count %lu \"%s\"\n", status, capacity, one[0].Text());
}

[[gnu::constructor]] void ProbeExports() {
  const char* path = std::getenv("VELGRADE_EXPORT_PROBE");
  if (path == nullptr) return;
  File out(std::fopen(path, "w"));
  if (!out) return;
  ReportLookups(out.get());
  ReportDecoding(out.get());
  ReportHashTypes(out.get());
  ReportKeyNames(out.get());
  SK_User user(kSkKeyCast128, kSkHashSha1, 100);
  ReportRandom(out.get(), user);
  ReportAlgorithmList(out.get(), user);
}

}  // namespace
