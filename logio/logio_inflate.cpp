// The decompressing streams of the log input layer.
#include "logio/logio_inflate.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "logio/logio.h"

namespace qmt {

static const char module_id[] = "&(#) logio_inflate.cpp V1.0, 02-Jan-27";

// Compressed bytes are read from the descriptor this many at a time.
static constexpr std::uint32_t INFLATE_INPUT_SIZE = 32768;

struct logio_inflate {
  int fd;
  std::uint8_t compression;
  bool input_ended;  // the descriptor gave its end
  bool stopped;      // the decompressed stream is over, cleanly or with a reason
  bool in_member;    // input of a gzip member or zstd frame was taken and its end not yet seen
  bool started;      // the decompressor was set up
  std::uint32_t input_at;
  std::uint32_t input_length;
  z_stream gzip;
  lzma_stream xz;
  ZSTD_DStream* zstd;
  char reason[LOGIO_REASON_SIZE];
  std::uint8_t input[INFLATE_INPUT_SIZE];
};

static_assert(sizeof(logio_inflate) < 65280, "one block of the memory layer");

std::uint8_t logio_inflate_detect(const std::uint8_t* bytes, std::uint32_t length) {
  static const std::uint8_t gzip_magic[] = {0x1f, 0x8b};
  static const std::uint8_t xz_magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
  static const std::uint8_t zstd_magic[] = {0x28, 0xb5, 0x2f, 0xfd};
  static const std::uint8_t skippable_tail[] = {0x2a, 0x4d, 0x18};  // a zstd skippable frame: 0x184D2A5?
  if (length >= sizeof gzip_magic && std::memcmp(bytes, gzip_magic, sizeof gzip_magic) == 0) return LOGIO_GZIP;
  if (length >= sizeof xz_magic && std::memcmp(bytes, xz_magic, sizeof xz_magic) == 0) return LOGIO_XZ;
  if (length >= sizeof zstd_magic && std::memcmp(bytes, zstd_magic, sizeof zstd_magic) == 0) return LOGIO_ZSTD;
  if (length >= 4 && (bytes[0] & 0xf0) == 0x50 && std::memcmp(bytes + 1, skippable_tail, 3) == 0) return LOGIO_ZSTD;
  return LOGIO_PLAIN;
}

static void stop(logio_inflate* inflate, const char* format_name, const char* text) {
  inflate->stopped = true;
  if (text != nullptr && inflate->reason[0] == '\0')
    std::snprintf(inflate->reason, sizeof inflate->reason, "%s: %s", format_name, text);
}

// More compressed bytes: 1 where some are there, 0 at the end of the descriptor, -1 where
// the read failed (errno set).
static int fill(logio_inflate* inflate) {
  if (inflate->input_at < inflate->input_length) return 1;
  if (inflate->input_ended) return 0;
  ssize_t got;
  do {
    got = ::read(inflate->fd, inflate->input, sizeof inflate->input);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  inflate->input_at = 0;
  inflate->input_length = static_cast<std::uint32_t>(got);
  if (got == 0) inflate->input_ended = true;
  return got > 0 ? 1 : 0;
}

static void take(logio_inflate* inflate, std::size_t left) {
  inflate->input_at = inflate->input_length - static_cast<std::uint32_t>(left);
}

static std::size_t input_left(const logio_inflate* inflate) { return inflate->input_length - inflate->input_at; }

// Each reader below fills buffer with up to size decompressed bytes and returns how many,
// 0 at the end (clean or not) and -1 where the descriptor failed. Every turn of their loops
// takes input, gives output or ends, so a damaged stream cannot hold them.

static ssize_t read_plain(logio_inflate* inflate, char* buffer, std::size_t size) {
  if (input_left(inflate) > 0) {
    std::size_t n = input_left(inflate) < size ? input_left(inflate) : size;
    std::memcpy(buffer, inflate->input + inflate->input_at, n);
    inflate->input_at += static_cast<std::uint32_t>(n);
    return static_cast<ssize_t>(n);
  }
  ssize_t got;
  do {
    got = ::read(inflate->fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

static ssize_t read_gzip(logio_inflate* inflate, char* buffer, std::size_t size) {
  z_stream* z = &inflate->gzip;
  uInt room = size < UINT_MAX ? static_cast<uInt>(size) : UINT_MAX;
  z->next_out = reinterpret_cast<Bytef*>(buffer);
  z->avail_out = room;
  while (z->avail_out == room && !inflate->stopped) {
    int more = fill(inflate);
    if (more < 0) return -1;
    if (more == 0) {
      stop(inflate, "gzip", inflate->in_member ? "unexpected end of stream" : nullptr);
      break;
    }
    if (!inflate->in_member) {
      // Another member follows, as zcat reads them; anything else is not gzip data.
      if (inflate->input[inflate->input_at] != 0x1f) {
        stop(inflate, "gzip", "trailing garbage after the compressed data");
        break;
      }
      inflateReset(z);
      inflate->in_member = true;
    }
    z->next_in = inflate->input + inflate->input_at;
    z->avail_in = static_cast<uInt>(input_left(inflate));
    int rc = ::inflate(z, Z_NO_FLUSH);
    take(inflate, z->avail_in);
    if (rc == Z_STREAM_END)
      inflate->in_member = false;
    else if (rc != Z_OK && rc != Z_BUF_ERROR)
      stop(inflate, "gzip", z->msg != nullptr ? z->msg : zError(rc));
  }
  return static_cast<ssize_t>(room - z->avail_out);
}

static const char* xz_reason(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "the stream needs more than 256 MiB of memory";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    default: return "compressed data is corrupt";
  }
}

static ssize_t read_xz(logio_inflate* inflate, char* buffer, std::size_t size) {
  lzma_stream* x = &inflate->xz;
  x->next_out = reinterpret_cast<std::uint8_t*>(buffer);
  x->avail_out = size;
  while (x->avail_out == size && !inflate->stopped) {
    int more = fill(inflate);
    if (more < 0) return -1;
    x->next_in = inflate->input + inflate->input_at;
    x->avail_in = input_left(inflate);
    lzma_ret rc = lzma_code(x, more == 0 ? LZMA_FINISH : LZMA_RUN);
    take(inflate, x->avail_in);
    if (rc == LZMA_STREAM_END)
      stop(inflate, "xz", nullptr);
    else if (rc != LZMA_OK)
      stop(inflate, "xz", xz_reason(rc));
    else if (more == 0 && x->avail_out == size)
      stop(inflate, "xz", xz_reason(LZMA_BUF_ERROR));
  }
  return static_cast<ssize_t>(size - x->avail_out);
}

static ssize_t read_zstd(logio_inflate* inflate, char* buffer, std::size_t size) {
  ZSTD_outBuffer out = {buffer, size, 0};
  while (out.pos == 0 && !inflate->stopped) {
    int more = fill(inflate);
    if (more < 0) return -1;
    // At the end of the input the decompressor may still hold output of its last frame.
    ZSTD_inBuffer in = {inflate->input + inflate->input_at, input_left(inflate), 0};
    if (more == 0 && !inflate->in_member) {
      stop(inflate, "zstd", nullptr);
      break;
    }
    std::size_t rc = ZSTD_decompressStream(inflate->zstd, &out, &in);
    take(inflate, in.size - in.pos);
    if (ZSTD_isError(rc)) {
      stop(inflate, "zstd", ZSTD_getErrorName(rc));
      break;
    }
    inflate->in_member = rc != 0;
    if (more == 0 && out.pos == 0) stop(inflate, "zstd", inflate->in_member ? "unexpected end of stream" : nullptr);
  }
  return static_cast<ssize_t>(out.pos);
}

static ssize_t inflate_read(void* cookie, char* buffer, std::size_t size) {
  auto* inflate = static_cast<logio_inflate*>(cookie);
  if (size == 0) return 0;
  switch (inflate->compression) {
    case LOGIO_GZIP: return read_gzip(inflate, buffer, size);
    case LOGIO_XZ: return read_xz(inflate, buffer, size);
    case LOGIO_ZSTD: return read_zstd(inflate, buffer, size);
    default: return read_plain(inflate, buffer, size);
  }
}

// A stream is read once, from its start: the reader asks where it stands and is told it
// cannot go back.
static int inflate_seek(void* /*cookie*/, off64_t* /*offset*/, int /*whence*/) {
  errno = ESPIPE;
  return -1;
}

static void release(logio_inflate* inflate) {
  if (inflate->started) {
    switch (inflate->compression) {
      case LOGIO_GZIP: inflateEnd(&inflate->gzip); break;
      case LOGIO_XZ: lzma_end(&inflate->xz); break;
      case LOGIO_ZSTD: ZSTD_freeDStream(inflate->zstd); break;
      default: break;
    }
  }
  if (inflate->fd >= 0) (void)::close(inflate->fd);
  mem_free(inflate, module_id, __LINE__);
}

static int inflate_close(void* cookie) {
  release(static_cast<logio_inflate*>(cookie));
  return 0;
}

// Sets up the decompressor of inflate->compression; false where it cannot (memory).
static bool start_decompressor(logio_inflate* inflate) {
  switch (inflate->compression) {
    case LOGIO_GZIP:
      inflate->gzip = z_stream{};
      // 15 + 16: a gzip wrapper only, the largest window.
      inflate->started = inflateInit2(&inflate->gzip, 15 + 16) == Z_OK;
      inflate->in_member = true;
      return inflate->started;
    case LOGIO_XZ:
      inflate->xz = LZMA_STREAM_INIT;
      inflate->started = lzma_stream_decoder(&inflate->xz, LOGIO_XZ_MEMLIMIT, LZMA_CONCATENATED) == LZMA_OK;
      return inflate->started;
    case LOGIO_ZSTD:
      inflate->zstd = ZSTD_createDStream();
      inflate->started = inflate->zstd != nullptr;
      if (inflate->started)
        (void)ZSTD_DCtx_setParameter(inflate->zstd, ZSTD_d_windowLogMax, LOGIO_ZSTD_WINDOW_LOG_MAX);
      inflate->in_member = true;
      return inflate->started;
    default: return true;
  }
}

std::FILE* logio_inflate_open(int fd, std::uint8_t compression, const std::uint8_t* prefix, std::uint32_t length,
                              logio_inflate** inflate) {
  QMT_CALL_TRACE();
  *inflate = nullptr;
  auto* state = static_cast<logio_inflate*>(mem_alloc(sizeof(logio_inflate), module_id, __LINE__));
  if (state == nullptr) {
    (void)::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  std::memset(state, 0, sizeof *state);
  state->fd = fd;
  state->compression = compression;
  if (length > LOGIO_MAGIC_SIZE) length = LOGIO_MAGIC_SIZE;
  std::memcpy(state->input, prefix, length);
  state->input_length = length;
  if (!start_decompressor(state)) {
    release(state);
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t functions = {inflate_read, nullptr, inflate_seek, inflate_close};
  std::FILE* stream = fopencookie(state, "rb", functions);
  if (stream == nullptr) {
    int error_number = errno;
    release(state);
    errno = error_number;
    return nullptr;
  }
  *inflate = state;
  return stream;
}

const char* logio_inflate_reason(const logio_inflate* inflate) { return inflate != nullptr ? inflate->reason : ""; }

}  // namespace qmt
