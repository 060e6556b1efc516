// One-shot zlib compression and decompression.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yzlib.h>
#include <yio/yioerror.h>

#include <climits>
#include <zlib.h>

namespace {

// zlib counts in uInt; feed and drain it in pieces that fit.
constexpr ysize kMaxPiece = UINT_MAX / 2;

constexpr ysize kMaxDeflateRatio = 1032;

uInt piece(ysize n) {
  return static_cast<uInt>(n < kMaxPiece ? n : kMaxPiece);
}

}  // namespace

extern "C" {

YBytes* y_zlib_compress(yconstpointer data, ysize size, yint level, YError** error) {
  y_return_val_if_fail(data != nullptr || size == 0, nullptr);
  y_return_val_if_fail(level >= -1 && level <= 9, nullptr);

  z_stream zs{};
  if (deflateInit(&zs, level) != Z_OK) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Cannot start compression: %s",
                zs.msg ? zs.msg : "out of memory");
    return nullptr;
  }
  // deflateBound is exact enough that one output buffer always suffices.
  ysize capacity = deflateBound(&zs, static_cast<uLong>(size)) + 16;
  auto* out = static_cast<Bytef*>(y_malloc(capacity));
  ysize in_left = size, out_used = 0;
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.avail_in = piece(in_left);
    const uInt given = zs.avail_in;
    if (out_used == capacity) {
      capacity *= 2;
      out = static_cast<Bytef*>(y_realloc(out, capacity));
    }
    zs.next_out = out + out_used;
    zs.avail_out = piece(capacity - out_used);
    const uInt room = zs.avail_out;
    rc = deflate(&zs, in_left == given ? Z_FINISH : Z_NO_FLUSH);
    in_left -= given - zs.avail_in;
    out_used += room - zs.avail_out;
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible without more room
  }
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    y_free(out);
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Compression failed");
    return nullptr;
  }
  return y_bytes_new_take(y_realloc(out, out_used ? out_used : 1), out_used);
}

YBytes* y_zlib_decompress(yconstpointer data, ysize size, ysize expected_size, YError** error) {
  y_return_val_if_fail(data != nullptr || size == 0, nullptr);
  y_return_val_if_fail(expected_size < Y_MAXSIZE, nullptr);

  // Deflate never expands more than 1032 to 1: a size beyond that bound is
  // a lie, and believing it would let a few bytes demand gigabytes.
  if (expected_size / kMaxDeflateRatio > size) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_DATA,
                "Compressed data is damaged or does not match its size");
    return nullptr;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Cannot start decompression");
    return nullptr;
  }
  // One byte of room beyond the expected size: a stream that decodes to
  // more than it claims fills it and is caught below.
  auto* out = static_cast<Bytef*>(y_malloc(expected_size + 1));
  ysize in_left = size, out_left = expected_size + 1;
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  zs.next_out = out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.avail_in = piece(in_left);
    zs.avail_out = piece(out_left);
    const uInt given = zs.avail_in, room = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    in_left -= given - zs.avail_in;
    out_left -= room - zs.avail_out;
    if (rc == Z_OK && given == zs.avail_in && room == zs.avail_out) break;  // stuck
  }
  inflateEnd(&zs);
  const ysize produced = expected_size + 1 - out_left;
  if (rc != Z_STREAM_END || produced != expected_size || in_left != 0) {
    y_free(out);
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_DATA,
                "Compressed data is damaged or does not match its size");
    return nullptr;
  }
  out[expected_size] = 0;
  return y_bytes_new_take(out, expected_size);
}

}  // extern "C"
