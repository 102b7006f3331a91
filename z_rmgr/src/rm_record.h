// rm_device_record, the 112-byte record of the operating database
// rsrcmgr.out (and of the test mode's stored configuration): 256 device
// records, record n for logical address n, then 13 VME records; integers
// little-endian, 16-bit fields signed where -1 is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rm_dev.h"

namespace rmgr {

constexpr size_t kRecordSize = 112;
constexpr int kVmeRecords = 13;
constexpr size_t kDeviceBytes = kRecordSize * kAddresses;   // 28672
constexpr size_t kVmeBytes = kRecordSize * kVmeRecords;     // 1456
constexpr size_t kDatabaseSize = kDeviceBytes + kVmeBytes;  // 30128

// Writes d as a record (reserved fields: 0 at 30, 38, 46; -1 at 110).
void record_pack(const dev &d, uint8_t out[kRecordSize]);
// An empty record: status 0, codes and sizes 0, empty name, bus, slot,
// commander and lines -1, bytes 92-111 -1.
void record_pack_empty(uint8_t out[kRecordSize]);
// Reads a record into d for logical address la.  The kind is not stored:
// a record with status 0 is empty (kind 11), else the kind follows from
// the class and the extender fields (a caller reading VME records sets
// kind 8 itself).
void record_unpack(const uint8_t in[kRecordSize], int la, dev &d);
// Reads a VME record: as record_unpack (la 0), kind 8 unless it is empty.
void record_unpack_vme(const uint8_t in[kRecordSize], dev &d);

// Reads a database from f into out (kDatabaseSize bytes) in its two
// parts, each of which must come whole: the 256 device records, then the
// 13 VME records.  0 when both did; else the part that came short (1 or
// 2), with *err the C library's error number, or 0 when the file ended.
int database_read(FILE *f, uint8_t *out, int *err);

}  // namespace rmgr
