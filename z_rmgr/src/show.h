// rmshow, the configuration display: prints the VXI configuration of an
// operating database (rsrcmgr.out, rm_record.h) as tables, with the
// manufacturer and model names of the name files (name_file.h).  It only
// reads.  Every table prints to out and starts with "\n\n".
#pragma once

#include <cstdio>
#include <string>

#include "name_file.h"
#include "rm_record.h"

namespace rmshow {

using rmgr::dev;

// A database as the display reads it: records 0-255 by logical address,
// then the VME records (kind 8 where configured).
struct Database {
    dev devices[rmgr::kAddresses];
    dev vme[rmgr::kVmeRecords];
};

// Unpacks the kDatabaseSize bytes of a database.
void database_unpack(const uint8_t *bytes, Database &db);

// What every table prints from.
struct Show {
    const Database &db;
    const NameFile &manufacturers;  // one code
    const NameFile &models;         // two codes
    FILE *out;

    std::string manufacturer(const dev &d) const { return manufacturers.name_or_code(d.man_id, d.man_id); }
    std::string model(const dev &d) const { return models.name_or_code(d.model, d.man_id, d.model); }
};

// Device names are shown cut to this many characters.
constexpr int kShownName = 12;

inline bool passed(const dev &d) { return d.status == rmgr::kStatusPassed; }
inline bool failed(const dev &d) { return d.status == rmgr::kStatusFailed; }
inline bool existing(const dev &d) { return passed(d) || failed(d); }

// The tables, by their letters.
void show_slots(const Show &s);      // s
void show_devices(const Show &s);    // d
void show_vme(const Show &s);        // v
void show_failed(const Show &s);     // f
void show_protocol(const Show &s);   // p
void show_hierarchy(const Show &s);  // h
void show_memory(const Show &s);     // m
void show_irq(const Show &s);        // i
// The three VXI-MXI tables (IRQ routing, TTL trigger routing, registers),
// each only when an extender record is there; printed by default only.
void show_mxi(const Show &s);

// The whole program: arguments as the command line gives them (argv[0]
// names the program in the usage), tables to out, complaints and the
// usage to err.  The exit code: 0, or 1 for bad arguments and files that
// cannot be read.
int rmshow_main(int argc, char **argv, FILE *out, FILE *err);

// The data directory of a direct argument: an absolute one (a drive
// letter, '\' or '/') is the directory itself, on the root's drives ("/"
// is drive C's, never a host path); any other lies in "<base>\etc".
std::string data_directory(const std::string &base, const std::string &direct);

}  // namespace rmshow
