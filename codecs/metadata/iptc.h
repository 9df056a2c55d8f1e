#pragma once
// IPTC-NAA records: the Photoshop APP13 resource block (JPEG, PSD) and bare record data
// (the TIFF IPTC tag).

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io/metadata.h"

namespace px {

// Fills the list (emptied first) from an APP13 payload ("Photoshop 3.0" and the 8BIM
// resources, of which the IPTC resource 0x0404 is read) or from bare records. Clears the
// user-changed flag. True when at least one record was read.
bool ParseIptc(std::span<const uint8_t> payload, TPxIPTCInfoList& list);

// The records alone (0x1C, record, dataset, length, data), without record 2:0 and empty
// records, padded to an even length.
std::vector<uint8_t> BuildIptcRecords(const TPxIPTCInfoList& list);
// A complete APP13 payload holding one IPTC resource; empty when there are no records.
std::vector<uint8_t> BuildIptcApp13(const TPxIPTCInfoList& list);

// Replaces (or adds) the IPTC resource inside an existing APP13 payload, keeping its
// other resources. Without records the IPTC resource is removed. Returns the new payload,
// empty when nothing would be left.
std::vector<uint8_t> ReplaceIptcInApp13(std::span<const uint8_t> payload, const TPxIPTCInfoList& list);

// Writes a resolution into the Photoshop resolution resource (0x03ED) of an APP13
// payload, when there is one of at least 16 bytes. True when it was changed.
bool SetApp13Resolution(std::vector<uint8_t>& payload, int dpiX, int dpiY);

}  // namespace px
