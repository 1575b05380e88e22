// The structural check of a title domain, read through libdvdread only: DVDReadBlocks for
// the sectors, navRead_PCI/navRead_DSI for the navigation packs, ifoOpen for the IFO.
#include "TitleCheck.h"

#include "vob/DiscCheck.h"

#include <algorithm>
#include <cstdio>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <fstream>
#include <set>

namespace qm::test {

namespace {

// Offset of the PCI data within a navigation pack: 14 bytes of pack header, 24 of system header, 6
// of PES start code and length, and 1 substream byte make 45, which is 0x2D.
constexpr int kPciStart = 0x2D;

[[maybe_unused]] uint32_t Be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A file that cannot be opened gives an empty vector rather than an error, so a caller that needs
// to tell a missing file from an empty one must test for it separately.
[[maybe_unused]] std::vector<uint8_t> ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::string TitleCheck::Summary() const
{
    std::string s
        = "navigation packs " + std::to_string(navPacks) + ", search pointers "
          + std::to_string(searchPointers) + ", reference ends " + std::to_string(referenceEnds)
          + ", sync addresses " + std::to_string(syncAddresses) + ", cell entries "
          + std::to_string(cellEntries) + ", time map entries " + std::to_string(timeMapEntries)
          + "; " + std::to_string(problems.size()) + " problem(s)";
    // At most 20 problems are spelled out, while the count above covers the whole list. One wrong
    // offset can cause a problem in nearly every navigation pack, and the message has to stay
    // readable.
    for (size_t i = 0; i < problems.size() && i < 20; ++i)
        s += "\n  " + problems[i];
    if (!available)
        s += "\n  libdvdread is not available";
    return s;
}

// Reads the whole title domain into memory, lists its navigation packs, and then tests the stored
// addresses against that list. Findings are gathered in problems and the checks go on, so one run
// can report several kinds of damage. It returns early only when libdvdread cannot open what the
// later steps need.
TitleCheck CheckTitleStructure(const std::filesystem::path &videoTs, int titleSet)
{
    TitleCheck check;
    check.available = true;
    auto problem = [&](const std::string &text) { check.problems.push_back(text); };
    char name[32];

    // The IFO and its backup are the same file.
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
    std::vector<uint8_t> ifoBytes = ReadFile(videoTs / name);
    std::snprintf(name, sizeof name, "VTS_%02d_0.BUP", titleSet);
    if (ReadFile(videoTs / name) != ifoBytes)
        problem("the .BUP differs from the IFO");

    dvd_reader_t *dvd = DVDOpen(videoTs.c_str());
    if (!dvd) {
        problem("DVDOpen failed");
        return check;
    }
    ifo_handle_t *vts = ifoOpen(dvd, titleSet);
    dvd_file_t *file = DVDOpenFile(dvd, titleSet, DVD_READ_TITLE_VOBS);
    // The tables tested here are dereferenced below without another test, so a missing one ends
    // the check. The time map is not among them: it may be absent, and is tested where it is used.
    if (!vts || !file || !vts->vts_pgcit || !vts->vts_c_adt || !vts->vts_vobu_admap) {
        problem("libdvdread cannot read the title set's IFO or title VOBs");
        if (file)
            DVDCloseFile(file);
        if (vts)
            ifoClose(vts);
        DVDClose(dvd);
        return check;
    }
    const int64_t total = DVDFileSize(file);
    // The vector starts zeroed. If a read fails, the sectors after it stay zero and are not taken
    // for navigation packs, so further problems may follow from that one failure.
    std::vector<uint8_t> data(size_t(total) * 2048);
    // Block by block: in a folder, one read does not cross from one VOB file to the next.
    for (int64_t lba = 0; lba < total; ++lba) {
        if (DVDReadBlocks(file, int(lba), 1, data.data() + size_t(lba) * 2048) != 1) {
            problem("DVDReadBlocks failed at " + std::to_string(lba));
            break;
        }
    }
    DVDCloseFile(file);

    auto pack = [&](int64_t lba) { return data.data() + size_t(lba) * 2048; };
    // A navigation pack is known by three start codes at fixed places: a system header at 14, then
    // the private stream 2 packets that hold PCI at 38 and DSI at 1024. The range test comes first
    // because it keeps the reads inside data.
    auto isNav = [&](int64_t lba) {
        if (lba < 0 || lba >= total)
            return false;
        const uint8_t *p = pack(lba);
        return Be32(p + 14) == 0x000001BB && Be32(p + 38) == 0x000001BF
               && Be32(p + 1024) == 0x000001BF;
    };
    std::vector<int64_t> navs;
    for (int64_t lba = 0; lba < total; ++lba)
        if (isNav(lba))
            navs.push_back(lba);
    check.navPacks = int(navs.size());
    // The same sectors in two forms: navs keeps disc order, for finding the next pack and for
    // comparing with the address map, and navSet answers whether a target sector is a navigation
    // pack.
    const std::set<int64_t> navSet(navs.begin(), navs.end());
    // For a range whose last sector is inclusive: the sector after it must start another VOBU, or
    // be the end of the domain when the range is the last one.
    auto navOrEnd = [&](int64_t lba) { return lba == total || navSet.count(lba); };

    // Navigation packs.
    for (size_t i = 0; i < navs.size(); ++i) {
        const int64_t lba = navs[i];
        // First sector after this VOBU. The last VOBU has no successor and runs to the end of the
        // domain.
        const int64_t next = i + 1 < navs.size() ? navs[i + 1] : total;
        pci_t pci;
        dsi_t dsi;
        navRead_PCI(&pci, pack(lba) + kPciStart);
        navRead_DSI(&dsi, pack(lba) + DSI_START_BYTE);
        const std::string at = "navigation pack at " + std::to_string(lba) + ": ";
        if (pci.pci_gi.nv_pck_lbn != lba || dsi.dsi_gi.nv_pck_lbn != lba)
            problem(at + "nv_pck_lbn " + std::to_string(pci.pci_gi.nv_pck_lbn) + "/"
                    + std::to_string(dsi.dsi_gi.nv_pck_lbn));
        // vobu_ea counts from the navigation pack to the last sector of the VOBU, inclusive. With
        // packs at 100 and 112 it must be 11, since 100 + 11 = 112 - 1.
        if (lba + int64_t(dsi.dsi_gi.vobu_ea) != next - 1)
            problem(at + "vobu_ea " + std::to_string(dsi.dsi_gi.vobu_ea) + " but the next pack "
                    + "is at " + std::to_string(next));
        // A reference picture ends in a video pack of this VOBU.
        for (uint32_t ref :
             {dsi.dsi_gi.vobu_1stref_ea, dsi.dsi_gi.vobu_2ndref_ea, dsi.dsi_gi.vobu_3rdref_ea}) {
            // Zero means that the VOBU has no such reference picture, so it is neither counted nor
            // followed.
            if (ref == 0)
                continue;
            ++check.referenceEnds;
            const int64_t end = lba + ref;
            // The bound is tested first: next is at most total, so pack(end) is read only inside
            // the data. 0x1E0 is the start code of the MPEG video stream.
            if (end >= next || Be32(pack(end) + 14) != 0x000001E0)
                problem(at + "reference end " + std::to_string(ref) + " is no video pack");
        }
        // Synchronisation: the first audio pack of each stream, the VOBU of each
        // subpicture stream (as the authoring tool writes them).
        for (int k = 0; k < 8; ++k) {
            const uint16_t a = dsi.synci.a_synca[k];
            const int64_t size = a & 0x7FFF;
            // These values hold no distance to follow. They are left out of the count too, so
            // syncAddresses tells how many addresses were really tested.
            if (size == 0 || size == 0x7FFF || size == 0x3FFF)
                continue;
            ++check.syncAddresses;
            // The top bit gives the direction and the other 15 the distance in sectors. From
            // sector 100, 0x8005 leads back to 95 and 0x0003 forward to 103.
            const int64_t target = (a & 0x8000) ? lba - size : lba + size;
            const uint8_t *t = target >= 0 && target < total ? pack(target) : nullptr;
            // Audio such as AC-3 travels in private stream 1, which also carries subpictures. Byte
            // 22 is the length of the PES header data, so 23 plus that length is the first payload
            // byte, the substream number. Subpictures have 0x20 to 0x3F there, so a number from
            // 0x80 tells audio from them.
            if (!t || Be32(t + 14) != 0x000001BD || t[23 + t[22]] < 0x80)
                problem(at + "audio sync address " + std::to_string(a) + " leads to "
                        + std::to_string(target) + ", no audio pack");
        }
        for (int k = 0; k < 32; ++k) {
            const uint32_t v = dsi.synci.sp_synca[k];
            const int64_t size = v & 0x7FFFFFFF;
            if (size == 0 || size == 0x7FFFFFFF || size == 0x3FFFFFFF)
                continue;
            ++check.syncAddresses;
            const int64_t target = (v & 0x80000000u) ? lba - size : lba + size;
            // Unlike the audio address, this one must lead to the start of a VOBU and not to the
            // subpicture pack itself.
            if (!navSet.count(target))
                problem(at + "subpicture sync address " + std::to_string(v) + " leads to "
                        + std::to_string(target) + ", no navigation pack");
        }
        const vobu_sri_t &sri = dsi.vobu_sri;
        struct Entry
        {
            uint32_t value;
            // backward says which way the distance runs, as the value itself does not hold it.
            // table marks the fwda and bwda entries, whose bit 30 is not part of the distance.
            bool backward, table;
        };
        std::vector<Entry> entries = {{sri.next_video, false, false},
                                      {sri.next_vobu, false, false},
                                      {sri.prev_vobu, true, false},
                                      {sri.prev_video, true, false}};
        for (int k = 0; k < 19; ++k) {
            entries.push_back({sri.fwda[k], false, true});
            entries.push_back({sri.bwda[k], true, true});
        }
        for (const Entry &e : entries) {
            // Bit 31 marks an entry that has a target. 0xBFFFFFFF has that bit set and still leads
            // nowhere, so it needs its own test.
            if (!(e.value & 0x80000000u) || e.value == 0xBFFFFFFFu)
                continue;
            ++check.searchPointers;
            // With the table mask 0xC0000010 gives 16. Seen from sector 200, a forward entry then
            // leads to 216 and a backward one to 184.
            int64_t offset = e.table ? (e.value & 0x3FFFFFFF) : (e.value & 0x7FFFFFFF);
            int64_t target = e.backward ? lba - offset : lba + offset;
            if (!navSet.count(target))
                problem(at + "search pointer " + std::to_string(e.value) + " leads to "
                        + std::to_string(target) + ", no navigation pack");
        }
    }

    // The pack clock ascends within each VOB.
    int lastVob = -1;
    // A negative value means there is no earlier pack to compare with, as at the start of the
    // domain and of each new VOB, where the clock may start again.
    double previous = -1;
    for (int64_t lba = 0; lba < total; ++lba) {
        const uint8_t *p = pack(lba);
        if (navSet.count(lba)) {
            dsi_t dsi;
            navRead_DSI(&dsi, pack(lba) + DSI_START_BYTE);
            if (dsi.dsi_gi.vobu_vob_idn != lastVob)
                previous = -1;
            lastVob = dsi.dsi_gi.vobu_vob_idn;
        }
        // The 33-bit clock base lies in bytes 4 to 8, broken up by marker bits that the masks and
        // shifts leave out. The 9-bit extension follows in bytes 8 and 9.
        uint64_t base = (uint64_t((p[4] >> 3) & 7) << 30) | (uint64_t(p[4] & 3) << 28)
                        | (uint64_t(p[5]) << 20) | (uint64_t(p[6] >> 3) << 15)
                        | (uint64_t(p[6] & 3) << 13) | (uint64_t(p[7]) << 5) | (p[8] >> 3);
        uint32_t ext = (uint32_t(p[8] & 3) << 7) | (p[9] >> 1);
        // One base tick is 300 ticks of the 27 MHz clock. The largest result is near 2.6e12, which
        // a double holds exactly, so the comparison below loses nothing.
        double scr = double(base) * 300.0 + ext;
        if (previous >= 0 && scr <= previous)
            problem("the SCR of the pack at " + std::to_string(lba) + " does not ascend");
        previous = scr;
    }

    // Cell playback entries of every PGC.
    for (int p = 0; p < vts->vts_pgcit->nr_of_pgci_srp; ++p) {
        const pgc_t *pgc = vts->vts_pgcit->pgci_srp[p].pgc;
        // The test of pgc sits in the loop condition, so an entry without a program chain is
        // passed over.
        for (int c = 0; pgc && c < pgc->nr_of_cells; ++c) {
            const cell_playback_t &cell = pgc->cell_playback[c];
            ++check.cellEntries;
            const std::string at
                = "PGC " + std::to_string(p + 1) + " cell " + std::to_string(c + 1) + ": ";
            if (!navSet.count(cell.first_sector))
                problem(at + "first sector " + std::to_string(cell.first_sector));
            if (!navSet.count(cell.last_vobu_start_sector))
                problem(at + "last VOBU start " + std::to_string(cell.last_vobu_start_sector));
            if (!navOrEnd(int64_t(cell.last_sector) + 1))
                problem(at + "last sector " + std::to_string(cell.last_sector));
        }
    }
    // The cell address table.
    const c_adt_t *cadt = vts->vts_c_adt;
    // last_byte is the offset of the table's last byte, so one more is its length. With an 8-byte
    // header and 12-byte entries, a last_byte of 43 gives (44 - 8) / 12 = 3 entries.
    const size_t cells = (cadt->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t);
    for (size_t k = 0; k < cells; ++k) {
        const cell_adr_t &e = cadt->cell_adr_table[k];
        ++check.cellEntries;
        if (!navSet.count(e.start_sector) || !navOrEnd(int64_t(e.last_sector) + 1))
            problem("VTS_C_ADT entry " + std::to_string(k) + ": " + std::to_string(e.start_sector)
                    + "-" + std::to_string(e.last_sector));
    }
    // The VOBU address map lists exactly the navigation packs.
    const vobu_admap_t *map = vts->vts_vobu_admap;
    const size_t mapped = (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
    std::vector<int64_t> listed(map->vobu_start_sectors, map->vobu_start_sectors + mapped);
    // Comparing the vectors tests order as well as content: navs ascends, so a map with the right
    // sectors in another order fails too.
    if (listed != navs)
        problem("the VOBU address map (" + std::to_string(mapped)
                + " entries) does not list exactly the navigation packs ("
                + std::to_string(navs.size()) + ")");
    // The time map points at VOBU starts.
    if (const vts_tmapt_t *tmapt = vts->vts_tmapt) {
        for (int t = 0; t < tmapt->nr_of_tmaps; ++t) {
            const vts_tmap_t &tmap = tmapt->tmap[t];
            for (int k = 0; k < tmap.nr_of_entries; ++k) {
                ++check.timeMapEntries;
                // The top bit is a flag and not part of the sector: 0x80000100 means sector 256.
                uint32_t sector = tmap.map_ent[k] & 0x7FFFFFFFu;
                if (!navSet.count(sector))
                    problem("time map " + std::to_string(t + 1) + " entry " + std::to_string(k)
                            + ": " + std::to_string(sector) + " is no VOBU start");
            }
        }
    }
    // The tables used above belong to vts, so it stays open until the last of them has been read.
    ifoClose(vts);
    DVDClose(dvd);
    return check;
}

std::string ProductCheckProblems(const std::filesystem::path &videoTs)
{
    const DiscCheckReport report = CheckDisc({videoTs.string()});
    std::string lines;
    for (const std::string &p : report.problems)
        lines += p + "\n";
    // A report without domains has no problems either. This line keeps such a run from looking
    // like a passed check, as callers take an empty string for success.
    if (report.domains.empty())
        lines += "nothing was checked\n";
    return lines;
}

} // namespace qm::test
