// The HTTP texts and parsers apart from sockets: URL split, request and
// response heads, head fields, framing, and the chunk decoder over every
// way the bytes can be split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/http_parse.h"

namespace hv::http {
namespace {

// The cases fix the split. No scheme means plain HTTP on port 80, and https gives 443, with the
// scheme matched in any case. A port that is not a number, or is out of range like 99999, comes
// out as 0. When no '/' follows the authority, the whole URL is kept as the request target.
TEST(HttpUrl, SplitsAsTheClientConnects) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    int port;
    const char* target;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a?b=1", false, "127.0.0.1", 8080, "/a?b=1"},
      {"127.0.0.1/x", false, "127.0.0.1", 80, "/x"},
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "http://127.0.0.1:8080"},
      {"https://example.org/p", true, "example.org", 443, "/p"},
      {"HTTPS://example.org:8443", true, "example.org", 8443, "HTTPS://example.org:8443"},
      {"http://h:99999/", false, "h", 0, "/"},
      {"http://h:abc/", false, "h", 0, "/"},
      {"http://h:8080?x=1", false, "h", 8080, "http://h:8080?x=1"},
      {"", false, "", 80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Url u = SplitUrl(c.url);
    EXPECT_EQ(u.tls, c.tls);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.target, c.target);
  }
}

TEST(HttpHeads, RequestHeadTexts) {
  // The Host field always carries the port, even 80, and the method is upper-cased by
  // RequestMethod before it goes in.
  EXPECT_EQ(RequestHead(RequestMethod("get"), "/a?b=1", "127.0.0.1", 8080, "", 0),
            "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\nUser-Agent: HalvornHttp/1.0\r\n"
            "Accept: */*\r\n\r\n");
  // A non-empty content type adds the Content-type and Content-Length fields, here with a length
  // of 3 bytes.
  EXPECT_EQ(RequestHead(RequestMethod("POST"), "/x", "127.0.0.1", 80, "text/plain", 3),
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\nUser-Agent: HalvornHttp/1.0\r\n"
            "Accept: */*\r\nContent-type: text/plain\r\nContent-Length: 3\r\n\r\n");
  // A method of 79 characters survives whole; at 80 it is no longer kept as given.
  EXPECT_EQ(RequestMethod(std::string(79, 'a')), std::string(79, 'A'));
  EXPECT_EQ(RequestMethod(std::string(80, 'a')), std::string(20, 'A'));
  // Either CR or LF alone counts as a break, while a semicolon parameter does not.
  EXPECT_TRUE(HasLineBreak("GET\r\nX: 1"));
  EXPECT_TRUE(HasLineBreak("text/plain\n"));
  EXPECT_FALSE(HasLineBreak("text/plain; charset=gbk"));
}

TEST(HttpHeads, DefaultResponseHeadIsStampedInUtc) {
  // 86400 * 365 seconds is one non-leap year after the epoch, so the stamp reads 1 January 1971, a
  // Friday, in GMT.
  EXPECT_EQ(DefaultResponseHead(86400 * 365, 5),
            "HTTP/1.1 200 OK\r\nServer: HalvornZarith/1.7\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
            "Content-Type: */*\r\nLast-Modified: Fri, 01 Jan 1971 00:00:00 GMT\r\nContent-Length: 5\r\n\r\n");
}

TEST(HttpHeads, ScriptHeadsEndWithOneBlankLine) {
  const char* cases[][2] = {
      {"HTTP/1.1 200 OK\r\nX: 1\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 5\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nX: 1", "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 5\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 9", "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\n"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"},
  };
  // A Content-Length of the given size (5) is added only when the head has none under any case of
  // the name. A missing final CRLF or blank line is supplied, and a head that already ends in a
  // blank line comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(CompleteResponseHead(c[0], 5), c[1]) << c[0];
}

TEST(HttpHeads, FieldsAreWholeNamesInAnyCase) {
  // The head sets two traps: a longer name ending in Content-Length, and a field value that merely
  // contains "Transfer-Encoding: chunked".
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\ncontent-LENGTH:  12 \r\nX-Note: Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(FieldValue(head, "Content-Length"));
  // Spaces before and after the value are trimmed.
  EXPECT_EQ(*FieldValue(head, "Content-Length"), "12");
  // A prefix of a field name finds nothing.
  EXPECT_FALSE(FieldValue(head, "Content"));
  EXPECT_FALSE(IsChunked(head));
  // The coding list is searched for chunked as one token, in any case.
  EXPECT_TRUE(IsChunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"));
}

TEST(HttpHeads, ContentLengthIsCheckedAndCapped) {
  struct Case {
    const char* value;
    BodySize::Status status;
    int64_t bytes;
  };
  // With a cap of 1000, 1000 is taken and 1001 is too large. Signs, trailing text, an empty value
  // and lists are bad, while numbers past the int64 range count as too large, not bad.
  const Case cases[] = {
      {"5", BodySize::kOk, 5},
      {" 1000 ", BodySize::kOk, 1000},
      {"1001", BodySize::kTooLarge, 1001},
      {"-5", BodySize::kBad, 0},
      {"+5", BodySize::kBad, 0},
      {"5x", BodySize::kBad, 0},
      {"", BodySize::kBad, 0},
      {"5, 5", BodySize::kBad, 0},
      {"9223372036854775807", BodySize::kTooLarge, 0},
      {"99999999999999999999999", BodySize::kTooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const BodySize s = ContentLength(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n", 1000);
    EXPECT_EQ(s.status, c.status);
    // The byte count is checked only for accepted values.
    if (c.status == BodySize::kOk) {
      EXPECT_EQ(s.bytes, c.bytes);
    }
  }
  EXPECT_EQ(ContentLength("HTTP/1.1 200 OK\r\n\r\n", 1000).status, BodySize::kAbsent);
}

TEST(HttpFraming, HeadsAndWhatFollowsThem) {
  struct Case {
    const char* received;
    Framing::Status status;
    size_t headBytes;
    bool chunked;
    int64_t length;
  };
  // headBytes counts through the blank line: 17 for the status line, 19 for "Content-Length:
  // 5\r\n" and 2 for the blank line give 38. Without a blank line it is all 28 bytes received. An
  // interim 103 head is skipped but counted, so 22 + 38 = 60. Bytes past a declared body give
  // kNoSecondHead.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", Framing::kFramed, 38, false, 5},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", Framing::kFramed, 38, false, 5},
      {"HTTP/1.1 200 OK\r\n\r\n", Framing::kFramed, 19, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Len", Framing::kNoBlankLine, 28, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", Framing::kNoSecondHead, 38, false, 2},
      {"HTTP/1.1 103 Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Framing::kFramed, 60, false, 2},
      {"HTTP/1.1 103 Hints\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok", Framing::kFramed, 69,
       true, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", Framing::kFramed, 47, true, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n", Framing::kTooLarge, 43, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", Framing::kBadSize, 39, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // 100000 is the size cap, and true frames a response, which alone may be chunked.
    const Framing f = FrameMessage(c.received, 100000, true);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.headBytes, c.headBytes);
    EXPECT_EQ(f.chunked, c.chunked);
    EXPECT_EQ(f.length, c.length);
  }
  // Requests are never chunked for the server.
  EXPECT_FALSE(FrameMessage("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 10, false).chunked);
}

TEST(HttpFraming, OnlyALeading100ContinueIsDropped) {
  std::string r = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n";
  EXPECT_TRUE(DropContinue(r));
  EXPECT_EQ(r, "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_FALSE(DropContinue(r));
  // A leading 100 head is dropped even when its blank line has not arrived yet.
  r = "HTTP/1.1 100 Continue\r\n";
  EXPECT_TRUE(DropContinue(r));
  EXPECT_EQ(r, "");
  // The text "100 Continue" inside a body is not a leading head, so nothing changes.
  r = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n100 Continue";
  EXPECT_FALSE(DropContinue(r));
}

// Decodes the pieces one after another.
struct Decoded {
  ChunkDecoder::Status status;
  std::string body;
};
// Returns the status of the last Push (kMore when there are no pieces) and the body taken out; max
// defaults to 1 MiB.
Decoded Decode(const std::vector<std::string>& pieces, int64_t max = 1 << 20) {
  ChunkDecoder d(max);
  ChunkDecoder::Status st = ChunkDecoder::kMore;
  for (const auto& p : pieces) st = d.Push(p);
  return {st, d.TakeBody()};
}

TEST(ChunkDecoder, EverySplitGivesTheSameBody) {
  const std::string body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  // Every pair i <= j cuts the stream into three pieces, empty ones included, so each point inside
  // a size line, chunk or CRLF falls on a Push boundary.
  for (size_t i = 0; i <= body.size(); ++i) {
    for (size_t j = i; j <= body.size(); ++j) {
      const Decoded d = Decode({body.substr(0, i), body.substr(i, j - i), body.substr(j)});
      EXPECT_EQ(d.status, ChunkDecoder::kDone) << i << " " << j;
      EXPECT_EQ(d.body, "hello world") << i << " " << j;
    }
  }
  std::vector<std::string> bytes;
  // The same stream again, one byte per Push.
  for (char c : body) bytes.push_back(std::string(1, c));
  EXPECT_EQ(Decode(bytes).body, "hello world");
}

TEST(ChunkDecoder, SizeLines) {
  struct Case {
    const char* bytes;
    ChunkDecoder::Status status;
    const char* body;
  };
  // Extensions after ';' are ignored, and leading zeros are allowed up to eight hex digits. An
  // empty or non-hex size line is bad. A chunk still arriving adds nothing to the body yet. A size
  // over the cap is refused from its size line alone, and bytes after the final chunk are ignored.
  const Case cases[] = {
      {"a;ext=1\r\n0123456789\r\n0\r\n\r\n", ChunkDecoder::kDone, "0123456789"},
      {"0000000A\r\n0123456789\r\n0\r\n\r\n", ChunkDecoder::kDone, "0123456789"},
      {"00000000A\r\n0123456789\r\n", ChunkDecoder::kBad, ""},
      {"zz\r\nhello\r\n", ChunkDecoder::kBad, ""},
      {"\r\nhello\r\n", ChunkDecoder::kBad, ""},
      {"5\r\nhello\r\n0000000000", ChunkDecoder::kMore, "hello"},
      {"5\r\nhello\r\n00000000000", ChunkDecoder::kBad, "hello"},
      {"5\r\nhello\r\n3\r\nwor", ChunkDecoder::kMore, "hello"},
      {"FFFFFFFF\r\nhello", ChunkDecoder::kTooLarge, ""},
      {"5\r\nhello\r\n0\r\n\r\nafter the end", ChunkDecoder::kDone, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Decoded d = Decode({c.bytes}, 1000);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.body);
  }
}

TEST(ChunkDecoder, TheLimitCountsEveryChunk) {
  // The cap is on the sum of all chunks: 5 + 5 = 10 fits, and one more byte exceeds it.
  EXPECT_EQ(Decode({"5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n"}, 10).status, ChunkDecoder::kDone);
  EXPECT_EQ(Decode({"5\r\nhello\r\n5\r\nworld\r\n1\r\n!\r\n"}, 10).status, ChunkDecoder::kTooLarge);
}

}  // namespace
}  // namespace hv::http
