#pragma once
// Decoder for the lossless process of ITU-T T.81 (SOF3, Huffman coded): predictors 0 to 7,
// precisions 2 to 16, point transform, restart intervals, components interleaved in one
// scan or spread over several. Components must not be subsampled.
// The same decoder reads the sequential DCT processes (SOF0 and SOF1, Huffman coded) at 8
// and 12 bits, subsampled components repeated over the pixels they cover: DICOM's 12-bit
// lossy data, which the 8-bit libjpeg cannot take.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace px {

struct TPxLosslessJpegImage {
  int width = 0, height = 0, components = 0;
  int precision = 0;        // bits per sample, 2..16
  int predictor = 0;        // of the last scan
  int pointTransform = 0;   // of the last scan
  int restartInterval = 0;  // in samples (MCUs)
  int rows = 0;             // rows complete in every component
  std::vector<uint16_t> samples;  // height rows of width * components values, interleaved
  std::string error;              // why decoding stopped early; empty on success
};

// Decodes a whole stream. False on failure; rows decoded before it are kept (image.rows).
// Images larger than `maxBytes` of samples, or than the data could plausibly hold, are
// refused before anything is allocated.
bool DecodeLosslessJpeg(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes);
// The same for sequential DCT streams; `predictor` and `pointTransform` stay 0.
bool DecodeSequentialJpeg(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes);

}  // namespace px
