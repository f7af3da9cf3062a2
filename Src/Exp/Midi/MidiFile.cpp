/*
 * Decodes MIDI file bytes into one event list per track, then reshapes those lists in place. Both
 * read overloads end in read_bytes, where a Reader walks the bytes once; input that does not start
 * with 'M' is first converted by Binasc and then read again. The flags absolute_ and joined_
 * record which form the lists are in, and the conversions test them so that repeating one does
 * nothing. Joining, splitting and timing work on absolute ticks, and the sequence numbers given
 * while reading settle the order of events that share a tick.
 */
#include "Exp/Midi/MidiFile.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Exp/Midi/Binasc.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <sstream>

// Reads one file from bytes in memory. Past the end a byte reads as 0 with a line, as a
// stream reader would, but a count that claims more bytes than remain is refused before
// anything is allocated for it.
class MidiFile::Reader {
public:
    // Both arguments are held by reference, so the bytes must stay alive until run() returns.
    Reader(MidiFile& file, const std::vector<uint8_t>& bytes) : f(file), data(bytes) {}

    int run();

private:
    std::size_t left() const { return data.size() - pos; }
    std::ostream& diag() { return f.diag(); }
    void eof_line() { diag() << "Error: unexpected end of file." << std::endl; }

    int readByte() {
        if (pos >= data.size()) {
            eof_line();
            eof = true;
            return 0;
        }
        return data[pos++];
    }
    // A big-endian number of `n` bytes; the data ending inside it reads as 0, once.
    uint64_t readNumber(int n) {
        if (left() < static_cast<std::size_t>(n)) {
            eof_line();
            eof = true;
            // Skipping the leftover bytes keeps a later read from taking the tail of a broken
            // number for another field.
            pos = data.size();
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | data[pos++];
        return v;
    }
    uint64_t readVLValue(std::vector<uint8_t>* raw = nullptr);
    bool letter(char expected, bool in_track);
    bool extractMidiData(std::vector<uint8_t>& bytes, int& running);
    bool payload(std::vector<uint8_t>& bytes, uint64_t count);
    int fail() {
        f.status = 0;
        return 0;
    }

    MidiFile& f;
    const std::vector<uint8_t>& data;
    // Never exceeds data.size(), as each advance is checked first; left() relies on this, since
    // its unsigned subtraction would otherwise wrap.
    std::size_t pos = 0;
    // Stays set once a read has run past the end, and so stops the event loop in run().
    bool eof = false;
};

// Each byte carries 7 bits, and a set top bit means another follows: 81 00 gives 1 * 128 + 0 =
// 128. With `raw`, the bytes are also stored as they stood. At the end of the data readByte
// returns 0, whose clear top bit ends the loop.
uint64_t MidiFile::Reader::readVLValue(std::vector<uint8_t>* raw) {
    uint8_t b[5];
    int n = 0;
    do {
        b[n] = static_cast<uint8_t>(readByte());
        if (raw) raw->push_back(b[n]);
        ++n;
    } while (n < 5 && b[n - 1] >= 0x80);
    if (n == 5 && b[4] >= 0x80) {
        diag() << "Error: VLV value was too long" << std::endl;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 7) | (b[i] & 0x7F);
    return v;
}

bool MidiFile::Reader::letter(char expected, bool in_track) {
    const char* where = in_track ? " in track" : "";
    if (pos >= data.size()) {
        eof = true;
        diag() << "In file " << f.filename << ": unexpected end of file." << std::endl;
        diag() << "Expecting '" << expected << "' at first byte" << where << ", but found nothing."
               << std::endl;
        return false;
    }
    const int b = data[pos++];
    if (b == static_cast<unsigned char>(expected)) return true;
    diag() << "File " << f.filename << " is not a MIDI file" << std::endl;
    diag() << "Expecting '" << expected << "' at first byte" << where << " but got '" << b << "'"
           << std::endl;
    return false;
}

// Appends to `bytes`, keeping the status and any length bytes already there. Checking the count
// first keeps the copied range inside the data.
bool MidiFile::Reader::payload(std::vector<uint8_t>& bytes, uint64_t count) {
    if (count > left()) {
        diag() << "Error: a message claims " << count << " bytes where " << left()
               << " remain in the file" << std::endl;
        return false;
    }
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                 data.begin() + static_cast<std::ptrdiff_t>(pos + count));
    pos += count;
    return true;
}

// Reads one event after its delta time. `running` holds the track's last status byte, which an
// event may leave out: after 90 3C 40, the bytes 3E 40 become 90 3E 40. False means the event
// cannot be read, and the caller gives up on the whole file.
bool MidiFile::Reader::extractMidiData(std::vector<uint8_t>& bytes, int& running) {
    bytes.clear();
    if (pos >= data.size()) {
        eof_line();
        eof = true;
        return false;
    }
    const int first = data[pos++];
    const bool explicit_status = first >= 0x80;
    if (explicit_status) {
        // Meta and sysex statuses are stored too, so a data byte right after one is refused below
        // instead of reusing an older channel status.
        running = first;
        bytes.push_back(static_cast<uint8_t>(first));
    } else {
        if (running == 0) {
            diag() << "Error: running command with no previous command" << std::endl;
            return false;
        }
        if (running >= 0xF0) {
            diag() << "Error: running status not permitted with meta and sysex"
                   << " event." << std::endl;
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(running));
        bytes.push_back(static_cast<uint8_t>(first));
    }
    // The high four bits tell how many data bytes follow. Under running status the first of them
    // is already in `bytes`, so one read fewer is needed.
    switch (running >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        bytes.push_back(static_cast<uint8_t>(readByte()));
        if (explicit_status) bytes.push_back(static_cast<uint8_t>(readByte()));
        return true;
    case 0xC:
    case 0xD:
        if (explicit_status) bytes.push_back(static_cast<uint8_t>(readByte()));
        return true;
    default:
        break;
    }
    // The length of a sysex message is read but not stored, so its payload directly follows the
    // status byte.
    if (running == 0xF0 || running == 0xF7) return payload(bytes, readVLValue());
    if (running == 0xFF) {
        bytes.push_back(static_cast<uint8_t>(readByte()));
        // Here the length bytes are kept. The argument is evaluated before payload's body runs, so
        // they land ahead of the data: a tempo event is stored as FF 51 03 07 A1 20.
        return payload(bytes, readVLValue(&bytes));
    }
    return true;
}

int MidiFile::Reader::run() {
    f.status = 1;
    if (data.empty() || data[0] != 'M') {
        std::string text(data.begin(), data.end());
        std::istringstream in(text);
        std::ostringstream out;
        Binasc(f.diagnostics_).writeToBinary(out, in);
        const std::string converted = out.str();
        if (converted.empty() || converted[0] != 'M') {
            f.diag() << "Bad MIDI data input" << std::endl;
            return fail();
        }
        // The converted bytes start with 'M', so the nested run takes the binary path and the
        // recursion goes no deeper.
        return f.read_bytes(std::vector<uint8_t>(converted.begin(), converted.end()));
    }
    for (char c : {'M', 'T', 'h', 'd'})
        if (!letter(c, false)) return fail();
    const int64_t header = static_cast<int32_t>(static_cast<uint32_t>(readNumber(4)));
    // Format, track count and division, two bytes each, make up the six.
    if (header != 6) {
        diag() << "File " << f.filename << " is not a MIDI 1.0 Standard MIDI file." << std::endl;
        diag() << "The header size is " << static_cast<uint64_t>(header) << " bytes." << std::endl;
        return fail();
    }
    const uint64_t format = readNumber(2);
    if (format != 0 && format != 1) {
        diag() << "Error: cannot handle a type-" << format << " MIDI file" << std::endl;
        return fail();
    }
    const uint64_t count = readNumber(2);
    if (format == 0 && count != 1) {
        diag() << "Error: Type 0 MIDI file can only contain one track" << std::endl;
        diag() << "Instead track count is: " << count << std::endl;
        return fail();
    }
    // Refusals above this point leave the previous tracks in place; later ones do not. clear()
    // resets the flags but also adds an empty track, which the next line removes so that the list
    // holds just the declared tracks.
    f.clear();
    f.tracks.clear();
    // Each declared track chunk takes at least its 8 header bytes: a count the file
    // cannot hold is refused before a list is made for it.
    if (count * 8 > left()) {
        diag() << "Error: the header declares " << count << " tracks, but only " << left()
               << " bytes follow" << std::endl;
        return fail();
    }
    // An equal share for each track, at two bytes an event: 1000 bytes left and 2 tracks give 250.
    // The max avoids dividing by zero when no track is declared.
    const std::size_t room =
        std::min<std::size_t>(10000, left() / 2 / std::max<uint64_t>(count, 1));
    // What the tracks reserve together stays within what the file can hold (an event
    // takes at least two bytes): a length each track claims is believed only that far,
    // or every track of a short file claiming 4 GiB would reserve for the whole file.
    std::size_t reserve_budget = left() / 2;
    for (uint64_t i = 0; i < count; ++i) {
        f.tracks.push_back(std::make_unique<MidiEventList>(0));
        f.tracks.back()->reserve(room);
    }
    const uint64_t division = readNumber(2);
    f.ticksPerQuarterNote = static_cast<long>(division);
    if (division & 0x8000) {
        // With the top bit set, the high byte is a negated frame rate in two's complement: 0xE7 is
        // -25, giving 25.
        const int fps = -static_cast<int8_t>(static_cast<uint8_t>(division >> 8));
        const int resolution = static_cast<int>(division & 0xFF);
        diag() << "Warning: unknown FPS: " << fps << std::endl;
        diag() << "Setting FPS to " << fps << std::endl;
        diag() << "SMPTE ticks: " << fps * resolution << " ticks/sec" << std::endl;
        diag() << "SMPTE frames per second: " << fps << std::endl;
        diag() << "SMPTE frame resolution per frame: " << resolution << std::endl;
    }
    MidiEvent event;
    for (uint64_t i = 0; i < count; ++i) {
        // Starts afresh for each track, so a track cannot borrow the last status of the one before
        // it.
        int running = 0;
        for (char c : {'M', 'T', 'r', 'k'})
            if (!letter(c, true)) return fail();
        // The length only guides the reservation. The track's end is found by its end-of-track
        // event, not by counting bytes.
        const uint64_t length = readNumber(4) & 0xFFFFFFFFu;
        const std::size_t wanted = std::min<std::size_t>({length / 2, left() / 2, reserve_budget});
        f.tracks[i]->reserve(wanted);
        reserve_budget -= wanted;
        uint64_t tick = 0;
        while (!eof) {
            // Delta times are summed as they are read, so events are stored with absolute ticks:
            // deltas 0, 96, 96 become 0, 96, 192.
            tick += readVLValue();
            if (!extractMidiData(event.bytes, running)) return fail();
            event.tick = static_cast<int64_t>(tick);
            event.track = static_cast<int64_t>(i);
            f.tracks[i]->append(event);
            // The end-of-track event is appended before the loop stops, so it stays in the list.
            if (event.isMeta() && event.bytes[1] == 0x2F) break;
        }
    }
    f.absolute_ = true;
    f.joined_ = false;
    // Numbering runs on through all tracks, so events on the same tick keep track order, then file
    // order, when joined.
    int64_t sequence = 1;
    for (auto& track : f.tracks)
        for (MidiEvent* e : track->events)
            e->sequence = sequence++;
    return 1;
}

MidiFile::MidiFile(std::ostream* diagnostics) : diagnostics_(diagnostics) {
    tracks.push_back(std::make_unique<MidiEventList>());
}

MidiFile::MidiFile(const std::string& path, std::ostream* diagnostics) : MidiFile(diagnostics) {
    read(path);
}

MidiFile::~MidiFile() = default;

std::ostream& MidiFile::diag() const {
    return diagnostics_ ? *diagnostics_ : std::cerr;
}

int MidiFile::read(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Set before any byte is read, because the Reader's messages quote it: "songs/a.mid" is kept
    // as "a.mid".
    filename = slash == std::string::npos ? path : path.substr(slash + 1);
    status = 1;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular_file(path, bytes, why)) {
        CORVALA_ERROR("read midi file error:: %s", why.c_str());
        status = 0;
        return 0;
    }
    return read_bytes(bytes);
}

int MidiFile::read(std::istream& in) {
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    return read_bytes(bytes);
}

int MidiFile::read_bytes(const std::vector<uint8_t>& bytes) {
    return Reader(*this, bytes).run();
}

void MidiFile::clear() {
    tracks.clear();
    tracks.push_back(std::make_unique<MidiEventList>());
    absolute_ = true;
    joined_ = false;
}

void MidiFile::absoluteTicks() {
    if (absolute_) return;
    for (auto& track : tracks) {
        int64_t tick = 0;
        for (MidiEvent* e : track->events) {
            // The sum is done unsigned because overflow in signed arithmetic would be undefined.
            tick =
                static_cast<int64_t>(static_cast<uint64_t>(tick) + static_cast<uint64_t>(e->tick));
            e->tick = tick;
        }
    }
    absolute_ = true;
}

void MidiFile::deltaTicks() {
    if (!absolute_) return;
    for (auto& track : tracks) {
        int64_t previous = 0;
        for (MidiEvent* e : track->events) {
            // Saved before the tick is overwritten, since the next event's delta is measured from
            // it.
            const int64_t absolute = e->tick;
            e->tick = static_cast<int64_t>(static_cast<uint64_t>(absolute) -
                                           static_cast<uint64_t>(previous));
            previous = absolute;
        }
    }
    absolute_ = false;
}

int MidiFile::eventcompare(const MidiEvent* a, const MidiEvent* b) {
    if (a->tick != b->tick) return a->tick < b->tick ? -1 : 1;
    if (a->sequence != b->sequence) return a->sequence < b->sequence ? -1 : 1;
    return 0;
}

// Compares ticks as they are stored, so they must be absolute for the result to be in time order.
void MidiFile::sortTracks() {
    for (auto& track : tracks)
        std::stable_sort(
            track->events.begin(), track->events.end(),
            [](const MidiEvent* a, const MidiEvent* b) { return eventcompare(a, b) < 0; });
}

// Merges the listed tracks, or all of them when `list` is null. Numbers out of range are skipped,
// and tracks left out of the list are dropped with their events. A single track is left as it is,
// with joined_ unchanged.
void MidiFile::join(const std::vector<long>* list) {
    if (joined_ || tracks.size() == 1) return;
    std::vector<std::size_t> chosen;
    if (list) {
        for (long k : *list)
            if (k >= 0 && static_cast<std::size_t>(k) < tracks.size())
                chosen.push_back(static_cast<std::size_t>(k));
    } else {
        for (std::size_t k = 0; k < tracks.size(); ++k)
            chosen.push_back(k);
    }
    std::size_t total = 0;
    for (std::size_t k : chosen)
        total += tracks[k]->events.size();
    auto joined = std::make_unique<MidiEventList>();
    const double room = 1.1 * static_cast<double>(total) + 32;
    if (room > 1000) joined->reserve(static_cast<std::size_t>(room));
    const bool was_delta = !absolute_;
    absoluteTicks();
    // A track listed twice gives its events once: its list is empty after the first move.
    for (std::size_t k : chosen) {
        for (MidiEvent* e : tracks[k]->events)
            joined->push_back_no_copy(e);
        // Releases the pointers just handed over, so that no event is held by two lists when
        // tracks.clear() destroys the old ones.
        tracks[k]->detach();
    }
    tracks.clear();
    tracks.push_back(std::move(joined));
    sortTracks();
    // Deltas are taken after sorting, as they must count from the neighbour in the merged list.
    if (was_delta) deltaTicks();
    joined_ = true;
}

void MidiFile::joinTracks() {
    join(nullptr);
}

void MidiFile::joinTracks(const std::vector<long>& list) {
    join(&list);
}

void MidiFile::splitTracks() {
    if (!joined_) return;
    const bool was_delta = !absolute_;
    absoluteTicks();
    MidiEventList& all = *tracks[0];
    int64_t highest = 0;
    for (const MidiEvent* e : all.events)
        highest = std::max(highest, e->track);
    if (all.events.empty() || highest <= 0) return;
    std::vector<std::unique_ptr<MidiEventList>> split;
    // Makes a list for each number up to the highest, even if unused: events from tracks 0 and 2
    // give three lists, the middle one empty.
    for (int64_t k = 0; k <= highest; ++k)
        split.push_back(std::make_unique<MidiEventList>());
    for (MidiEvent* e : all.events)
        split[static_cast<std::size_t>(std::max<int64_t>(e->track, 0))]->push_back_no_copy(e);
    // Must come before the assignment, which destroys the list that `all` refers to.
    all.detach();
    tracks = std::move(split);
    if (was_delta) deltaTicks();
    joined_ = false;
}

// Stamps each event with its time in seconds. The tracks are joined first because a tempo event in
// one track governs the others as well.
void MidiFile::buildTimeMap() {
    const bool was_delta = !absolute_;
    const bool was_split = !joined_;
    absoluteTicks();
    joinTracks();
    // Seconds per tick at 120 beats per minute, used until a tempo event is met. With 480 ticks
    // per quarter note, tick 960 falls at 1 second.
    double spt = 60.0 / (120.0 * static_cast<double>(ticksPerQuarterNote));
    int64_t last = 0;
    double now = 0.0;
    bool first = true;
    if (!tracks.empty()) {
        for (MidiEvent* e : tracks[0]->events) {
            e->seconds = now;
            // Time moves on only when the tick does, so events on the same tick share one time.
            if (first || e->tick > last) {
                now += (static_cast<double>(e->tick) - static_cast<double>(last)) * spt;
                e->seconds = now;
                last = e->tick;
                first = false;
            }
            // Applied after the event's own time is set, so a new tempo affects only the ticks
            // that follow it.
            if (e->isTempo()) spt = e->getTempoSPT(ticksPerQuarterNote);
        }
    }
    if (was_delta) deltaTicks();
    if (was_split) splitTracks();
}
