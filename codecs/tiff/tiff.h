#pragma once
// TIFF reader and writer: classic TIFF (and BigTIFF on reading) in both byte orders,
// strips and tiles, contiguous and separate planes, every compression of the
// TIFF_Compression field, multi-page reading and appending pages.

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

struct TPxTiffReadOptions {
  bool ignoreAlpha = false;     // never create an alpha plane
  bool thumbnail = false;       // refuse images wider or taller than 400 pixels
  bool relativeOffsets = true;  // offsets count from the stream position at entry
  // The main chain's directory offsets when the caller knows them already (an open
  // file's decoder): the chain is not walked again.
  const std::vector<uint64_t>* chain = nullptr;
};

// Reads directory TIFF_ImageIndex (or its SubIFD TIFF_SubIndex, or only tile
// TIFF_GetTile) into the bitmap and fills the TIFF_ fields and the metadata. Bad data
// ends in progress.Fail() (or TPxDataError) with the rows decoded so far kept. Returns
// the number of directories in the file's main chain (also TIFF_ImageCount).
int ReadTiffStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress, const TPxTiffReadOptions& options = {});

// Number of directories in the main chain, 0 when the stream is no TIFF.
int CountTiffImages(TPxStream& stream);

// Writes the bitmap as a single-page little-endian TIFF with the TIFF_ options. With
// `append` the stream must hold a little-endian TIFF already (opened for reading and
// writing): the image goes to its end and its directory is linked into the chain at
// TIFF_ImageIndex (past the end: appended). Returns the number of directories in the
// file afterwards, 0 when nothing was written.
int WriteTiffStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress,
                    bool append = false);

// The decoder of one open TIFF: the directory chain is walked once, then page i costs
// page i alone.
std::unique_ptr<TPxFrameDecoder> MakeTiffDecoder(TPxStream& stream);

void RegisterTiffCodec();

}  // namespace px
