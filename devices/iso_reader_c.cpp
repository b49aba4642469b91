// Handle facade over PS1::ISOReader. A handle is the reader itself behind an
// opaque type; it exists from a successful iso_open until iso_close. Every
// function accepts a null handle (no disc) and answers as for an empty drive.
#include "devices/iso_reader_c.h"

#include <string>

#include "devices/iso_reader.h"

// The messages of the last iso_open (its callers run on one thread).
static std::string s_open_messages;

static PS1::ISOReader *iso_reader_of(IsoHandle *handle) { return reinterpret_cast<PS1::ISOReader *>(handle); }

IsoHandle *iso_open(const char *path) {
    s_open_messages.clear();
    if (!path) return nullptr;
    auto *reader = new PS1::ISOReader();
    if (!reader->Open(path)) {
        s_open_messages = reader->GetError();
        delete reader;
        return nullptr;
    }
    for (const std::string &w : reader->GetWarnings()) s_open_messages += (s_open_messages.empty() ? "" : "\n") + w;
    return reinterpret_cast<IsoHandle *>(reader);
}

const char *iso_last_open_messages(void) { return s_open_messages.c_str(); }

void iso_close(IsoHandle *handle) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    if (!reader) return;
    reader->Close();
    delete reader;
}

int iso_read_sector(IsoHandle *handle, u32 lba, u8 *buffer) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader && reader->ReadSector(lba, buffer) ? 1 : 0;
}

int iso_read_raw_sector(IsoHandle *handle, u32 lba, u8 *buffer, int buffer_size) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    if (!reader || buffer_size < 2352) return 0;
    return reader->ReadRawSector(lba, buffer) ? 1 : 0;
}

u32 iso_sector_count(IsoHandle *handle) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader ? reader->GetSectorCount() : 0;
}

int iso_track_count(IsoHandle *handle) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader ? reader->TrackCount() : 1;
}

u32 iso_track_start_lba(IsoHandle *handle, int track) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader ? reader->TrackStartLBA(track) : 0;
}

u32 iso_track_pregap_lba(IsoHandle *handle, int track) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader ? reader->TrackPregapLBA(track) : 0;
}

int iso_track_is_audio(IsoHandle *handle, int track) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader && reader->TrackIsAudio(track) ? 1 : 0;
}

int iso_track_at_lba(IsoHandle *handle, u32 lba) {
    PS1::ISOReader *reader = iso_reader_of(handle);
    return reader ? reader->TrackAtLBA(lba) : 0;
}
