// PNG encoding through the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include <limits>

#include "catalog/icon_cache.h"
#include "platform/windows/com_scope.h"

namespace velmora {

std::optional<std::string> encode_png(const IconBitmap& source) {
  if (source.width == 0 || source.height == 0) return std::nullopt;
  const std::uint64_t row = std::uint64_t{source.width} * 4;
  // The pixel count must match exactly, since WritePixels is told to read row * height bytes: 32 x
  // 32 needs 128 * 32 = 4096. Both factors fit 32 bits, so the 64-bit product cannot wrap, and the
  // later casts to UINT lose nothing.
  if (row > std::numeric_limits<UINT>::max() / 2 || source.pixels.size() != row * source.height ||
      source.pixels.size() > std::numeric_limits<UINT>::max()) {
    return std::nullopt;
  }
  // Straight BGRA is the one 32-bit layout every PNG encoder of WIC takes; it is stored as
  // colour type 6, 8 bits per channel, not interlaced.
  std::vector<std::uint8_t> bgra(source.pixels);
  // Swaps red and blue in the copy; the caller's bitmap stays RGBA.
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

  // Declared before the COM pointers so that it is destroyed after them: each Release must come
  // before CoUninitialize, on early returns too.
  win::ComScope com(COINIT_MULTITHREADED);
  if (!com.usable()) return std::nullopt;
  win::ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void()))) {
    return std::nullopt;
  }
  win::ComPtr<IStream> stream;
  // TRUE makes the stream free its memory block with its last reference.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return std::nullopt;
  win::ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()))) return std::nullopt;
  if (FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return std::nullopt;
  win::ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(frame.put(), nullptr))) return std::nullopt;
  if (FAILED(frame->Initialize(nullptr))) return std::nullopt;
  if (FAILED(frame->SetSize(source.width, source.height))) return std::nullopt;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // SetPixelFormat may replace the format with the nearest one the encoder supports; the BGRA
  // bytes would then be misread, so a changed format counts as failure.
  if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat32bppBGRA) return std::nullopt;
  if (FAILED(frame->WritePixels(source.height, static_cast<UINT>(row), static_cast<UINT>(bgra.size()),
                                bgra.data()))) {
    return std::nullopt;
  }
  // The frame must be committed before the encoder, and the PNG is complete only after both.
  if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return std::nullopt;

  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
  std::string out(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start{};
  // Encoding has moved the stream's position, so reading must first go back to the start.
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return std::nullopt;
  ULONG read = 0;
  if (FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read)) || read != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace velmora
