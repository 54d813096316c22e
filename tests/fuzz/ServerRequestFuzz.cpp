// The server's parsers on arbitrary bytes: a request and a response framed
// whole and split at a point taken from the input must agree; the framed
// parts then go through the request and answer shaping; the request line also
// goes to the metrics listener.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/HttpMessageReader.h"
#include "server/proxy/MetricsListener.h"
#include "server/proxy/RequestClassifier.h"
#include "server/proxy/ServerConfig.h"

using common::HttpMessageReader;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A head-only reader fed the same pieces frames the same head and stops
// right after it.
void FrameHeadOnly(HttpMessageReader::Kind kind, std::string_view text, size_t cut,
                   const HttpMessageReader& whole) {
  HttpMessageReader head(kind, 4096, 0);
  head.SetHeadOnly();
  size_t headEnd = 0;
  for (std::string_view piece : {text.substr(0, cut), text.substr(cut)}) {
    if (head.HasHead()) break;
    const char* bytes = piece.data();
    size_t length = piece.size();
    head.FeedHead(bytes, length);
    if (head.HasHead()) headEnd = static_cast<size_t>(bytes - text.data());
  }
  Check(head.HasHead() == whole.HasHead());
  if (!whole.HasHead()) return;
  Check(head.GetStatus() == HttpMessageReader::Status::kComplete);
  Check(head.FirstLine() == whole.FirstLine() && head.Header() == whole.Header());
  Check(headEnd == whole.FirstLine().size() + whole.Header().size());
}

void FrameBothWays(HttpMessageReader::Kind kind, std::string_view text, size_t cut) {
  HttpMessageReader whole(kind, 4096, 4096);
  HttpMessageReader split(kind, 4096, 4096);
  split.SetBodyFrontRoom(16);
  whole.Feed(text.data(), text.size());
  split.Feed(text.data(), cut);
  // The rest goes into the body space where the reader offers one.
  std::string_view rest = text.substr(cut);
  size_t room = 0;
  char* space = split.BodySpace(room);
  if (space != nullptr && room != 0 && !rest.empty()) {
    size_t take = std::min(room, rest.size());
    std::memcpy(space, rest.data(), take);
    split.CommitBody(take);
    rest.remove_prefix(take);
  }
  split.Feed(rest.data(), rest.size());
  whole.FinishInput();
  split.FinishInput();
  Check(whole.GetStatus() == split.GetStatus());
  Check(whole.FirstLine() == split.FirstLine());
  Check(whole.Header() == split.Header());
  Check(whole.Body() == split.Body());
  FrameHeadOnly(kind, text, cut, whole);
  if (whole.GetStatus() != HttpMessageReader::Status::kComplete) return;

  vserver::ServerConfig config;
  config.noEncryptTypes = "image/gif ";
  config.noEncryptDirs[0] = "/pub/";
  std::string head;
  std::string error;
  std::string line;
  std::string header;
  if (kind == HttpMessageReader::Kind::kRequest) {
    vserver::RequestClassifier::IsTokenMessage(whole.FirstLine(), whole.Header());
    vserver::RequestClassifier::OriginRequestHead(whole.FirstLine(), whole.Header(), whole.Body().size(), head,
                                                  error);
    vserver::RequestClassifier::MatchesPath(whole.FirstLine(), {"/logoff"});
    static const vserver::MetricsListener metrics([] { return std::string("velgrade_x 1\n"); });
    std::string answer = metrics.Answer(whole.FirstLine());
    Check(answer.rfind("HTTP/1.0 ", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos);
  } else {
    vserver::RequestClassifier::ClientResponseHead(whole.FirstLine(), whole.Header(), whole.Body().size(), false,
                                                   "", line, header);
    std::string type(whole.Body().substr(0, 64));
    vserver::RequestClassifier::MustWrap(&type, whole.FirstLine(), config);
  }
}

// A request in sealed records is complete with its header and first bytes,
// whatever its length; its body holds only bytes that followed the header,
// never more than announced. The secure message head measured from any bytes fits what
// Parse accepts.
void StreamIfSealed(std::string_view text, size_t cut) {
  HttpMessageReader reader(HttpMessageReader::Kind::kRequest, 4096, 16);
  reader.SetPresize(false);
  reader.SetStreamedContentType("application/x-velgrade-records", 8);
  reader.Feed(text.data(), cut);
  reader.Feed(text.data() + cut, text.size() - cut);
  reader.FinishInput();
  if (!reader.IsStreamed()) return;
  Check(reader.GetStatus() == HttpMessageReader::Status::kComplete);
  size_t head = reader.FirstLine().size() + reader.Header().size();
  Check(reader.Body().size() <= reader.GetBodyLength());
  Check(text.substr(head, reader.Body().size()) == reader.Body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  FrameBothWays(HttpMessageReader::Kind::kRequest, text, cut);
  FrameBothWays(HttpMessageReader::Kind::kResponse, text, cut);
  StreamIfSealed(text, cut);
  return 0;
}
