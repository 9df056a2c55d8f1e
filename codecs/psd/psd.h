#pragma once
// Photoshop documents: the flattened image with its resources (resolution, IPTC, XMP,
// ICC profile, thumbnail), and layers as far as this program keeps them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// One layer of a document. This program has no layered views; layers live in lists like
// this one, owned by whoever asked for them.
struct TPxPsdLayer {
  int left = 0, top = 0;  // position in the document
  TPxBitmap bitmap;       // colour channels, with the layer's transparency as alpha plane
  uint8_t opacity = 255;
  bool visible = true;
  bool isMask = false;    // the user mask (px8g) of the layer before it
  std::string name;       // as stored: 8-bit text
};
using TPxPsdLayerList = std::vector<TPxPsdLayer>;

bool IsPsdFile(TPxStream& stream);  // position unchanged

// Reads the composite image. With PSD_LoadLayers and a list, the layers are read into it
// as well (PSD_ReplaceLayers: the list is emptied first, else they are appended); the
// composite is still decoded, as nothing here would merge the layers.
void ReadPsdStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress, TPxPsdLayerList* layers = nullptr);

// Writes the composite with one layer section: the given layers, or with an empty list
// one layer made from the composite.
void WritePsdStream(TPxStream& stream, const TPxBitmap& composite, TIOParamsVals& params,
                    const TPxPsdLayerList& layers, TPxProgress& progress);

// The list the registry's reader fills when PSD_LoadLayers is set; one per thread, so
// it belongs to the thread's last PSD load.
TPxPsdLayerList& PsdLoadedLayers();

// IPTC-NAA data as stored in the 1028 resource, and back.
void ParseIptcRecords(std::span<const uint8_t> data, TPxIPTCInfoList& out);
std::vector<uint8_t> SerializeIptcRecords(const TPxIPTCInfoList& records);

void RegisterPsdCodec();

}  // namespace px
