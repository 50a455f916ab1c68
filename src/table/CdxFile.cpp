/*
 * Reads, checks, edits and writes compound index files: a tag directory whose keys are
 * blank-padded tag names with tag-header offsets as record numbers, and per tag a tree of
 * fixed-length keys paired with record numbers. Every page goes through `page()`, which caches
 * 512-byte pages by offset; edits replace cached pages and mark them dirty, so the file does not
 * change until `commit()`. `begin()` sets `m_changing`, which stops the cache from being cleared
 * and `m_size` from being re-read from the file, so edited and newly allocated pages survive until
 * `commit()` writes them or `rollback()` drops them. Readers either walk a whole tag with full
 * checks (`entries`) or descend to one leaf and follow the leaf chain (`seek`). Writers change
 * single keys with `insert` and `remove`, which split or empty pages up the recorded path, or
 * `releaseTrees` and then `rebuild` whole trees from sorted entries.
 */
#include "table/CdxFile.h"

#include "table/ByteOrder.h"
#include "table/TableError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace kaorvalis::table {

// Compound index (.cdx), 512-byte pages; numbers little-endian unless said otherwise.
//
// File header (offset 0, 1024 bytes) = the header of the tag directory; tag header (1024 bytes):
//
// | offset | size | meaning                                                                   |
// |--------|------|---------------------------------------------------------------------------|
// | 0      | 4    | root page of the tree                                                     |
// | 4      | 4    | first free page (file header only; 0 or -1 = none), each free page holds  |
// |        |      | the next in its first 4 bytes                                             |
// | 8      | 4    | update counter, big-endian (file header): other programs drop their cache |
// | 12     | 2    | key length                                                                |
// | 14     | 1    | options: 0x01 unique, 0x08 FOR clause, 0x20 compact, 0x40 compound,       |
// |        |      | 0x80 the tag directory                                                    |
// | 15     | 1    | signature (1)                                                             |
// | 16     | 2    | header length (1024); 18: page length (512)                               |
// | 20     | 480  | collation signature, language and collation name: zero for byte order    |
// | 500    | 2    | ignore case                                                               |
// | 502    | 2    | descending (the tree is stored ascending all the same)                    |
// | 504    | 2    | FOR expression: position in the pool, 506: its length (NUL counted)      |
// | 508    | 2    | key expression: position in the pool, 510: its length (NUL counted)      |
// | 512    | 512  | expression pool, NUL-terminated texts                                     |
//
// Interior page: attribute (2: 0, or 1 = root), key count (2), left and right sibling (4 each,
// -1 at the ends), then per entry the key bytes, the record number (4, big-endian) and the child
// page (4, big-endian); an entry's key and record equal the last entry below that child.
//
// Leaf page: attribute (2: 2, or 3 = root leaf), key count (2), left, right (4 each), free bytes
// (2), record-number mask (4), duplicate-count mask (1), trailing-count mask (1), bits of the
// record number, of the duplicate count and of the trailing count (1 each), bytes per entry (1);
// from byte 24 on the bit-packed entries, and the stored middle part of each key packed backwards
// from the end of the page. A key is the first "duplicate" bytes of the key before it, its stored
// bytes, then "trailing" fill bytes (blanks for character keys, zeros for the others).

namespace {

constexpr int kPage = CdxFile::kPageSize;
// A leaf's fixed fields, from the attribute up to the bytes-per-entry field, take 24 bytes; the
// entries start right after them.
constexpr int kLeafHeader = 24;
// Attribute (2), key count (2) and the two sibling pointers (4 each) make up the 12 bytes before
// the first interior entry.
constexpr int kInteriorHeader = 12;
// Where a node page (interior or leaf) keeps its neighbours on the same level.
constexpr int kLeftSibling = 4;
constexpr int kRightSibling = 8;
// Fields of the file header that the tag headers do not use.
constexpr int kFreeListAt = 4;
constexpr int kChangeCounterAt = 8;
constexpr std::uint16_t kRootBit = 1;
constexpr std::uint16_t kLeafBit = 2;
// All bits set: it is -1 at the ends of a sibling chain, "none" in the free list, and also the
// record mask of a leaf whose record field is 32 bits wide.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Every walk stops with an error past this depth, so a loop in a damaged file cannot run forever.
constexpr int kMaxDepth = 16;
// This bound also sizes the key buffer that `walkLeaf` rebuilds keys in.
constexpr int kMaxKeyLength = 240;
constexpr int kTagNameLength = 10;
constexpr std::uint8_t kOptionUnique = 0x01;
constexpr std::uint8_t kOptionFor = 0x08;
// 0x20 compact plus 0x40 compound; the directory value below adds 0x80 for the tag directory.
constexpr std::uint8_t kOptionsTag = 0x60;
constexpr std::uint8_t kOptionsDirectory = 0xE0;
// 2^31 minus one page: the largest multiple of the page size below 2^31, which `allocate()` will
// not grow the file past.
constexpr std::int64_t kMaxFileSize = 0x7FFFFE00;

// Counts the significant bits of value, with a floor of one so that 0 still gets a field; for
// example 10 (binary 1010) needs 4 bits.
int bitsFor(std::uint32_t value)
{
    int bits = 0;
    while (bits < 32 && (value >> bits) != 0) {
        ++bits;
    }
    return std::max(bits, 1);
}

// The layout of one bit-packed leaf entry: the widths of the record field and of each count field,
// and the whole entry in bytes.
struct LeafShape
{
    int recordBits;
    int countBits;
    int bytes;
};

// Both counts are at most keyLength, so they share one width; the entry is rounded up to whole
// bytes and the record field takes every bit left over, up to 32. With keyLength 10 and a largest
// record of 1000: counts 4 bits each, record needs 10, total 18 rounds to 3 bytes, so the record
// field gets 24 - 8 = 16 bits.
LeafShape leafShape(int keyLength, std::uint32_t maxRecord)
{
    const int countBits = bitsFor(static_cast<std::uint32_t>(keyLength));
    const int needed = bitsFor(maxRecord) + 2 * countBits;
    const int bytes = (needed + 7) / 8;
    return {std::min(32, bytes * 8 - 2 * countBits), countBits, bytes};
}

// Counts fill bytes from the end of the key; a key made only of fill bytes counts its whole
// length.
int trailingFill(const QByteArray& key, char fill)
{
    int n = 0;
    for (qsizetype i = key.size() - 1; i >= 0 && key[i] == fill; --i) {
        ++n;
    }
    return n;
}

// Length of the common leading bytes; stops at the end of the shorter array.
int sharedPrefix(const QByteArray& a, const QByteArray& b)
{
    int n = 0;
    const qsizetype limit = std::min(a.size(), b.size());
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// The bytes a key takes in a leaf after the previous one, entry bits not counted.
int storedLength(const QByteArray& key, const QByteArray* previous, char fill)
{
    // The duplicate count is capped so that it never reaches into the trailing fill; for key "AB
    // " after an identical previous key (fill blank), trail is 2, the shared prefix 4 is cut to 2,
    // and nothing is stored.
    const int trail = trailingFill(key, fill);
    const int keyLength = static_cast<int>(key.size());
    const int dup = previous == nullptr ? 0 : std::min(sharedPrefix(*previous, key), keyLength - trail);
    return keyLength - dup - trail;
}

// A whole leaf page, or nothing when the entries do not fit in one.
std::optional<QByteArray> encodeLeaf(const std::vector<IndexEntry>& entries, int keyLength, char fill,
                                     std::uint16_t attribute, std::uint32_t left, std::uint32_t right)
{
    // The largest record number in the page sets the record field width for every entry of this
    // page.
    std::uint32_t maxRecord = 1;
    for (const IndexEntry& e : entries) {
        maxRecord = std::max(maxRecord, e.record);
    }
    const LeafShape shape = leafShape(keyLength, maxRecord);
    QByteArray page(kPage, '\0');
    char* p = page.data();
    // Entries grow forward from the end of the header while key bytes grow backward from the end
    // of the page; the page is full when the two would cross.
    int tail = kPage;
    int head = kLeafHeader;
    const QByteArray* previous = nullptr;
    for (const IndexEntry& e : entries) {
        const int trail = trailingFill(e.key, fill);
        const int dup = previous == nullptr ? 0 : std::min(sharedPrefix(*previous, e.key), keyLength - trail);
        const int stored = keyLength - dup - trail;
        // With 10-byte keys and 3-byte entries, "SMITH" plus 5 blanks stores 5 bytes; "SMYTHE"
        // plus 4 blanks after it shares "SM", so dup is 2, trail 4 and only "YTHE" is stored.
        if (head + shape.bytes > tail - stored) {
            return std::nullopt;
        }
        tail -= stored;
        std::memcpy(p + tail, e.key.constData() + dup, static_cast<std::size_t>(stored));
        // The record fills the low bits, the duplicate count sits above it and the trailing count
        // above that; record 7, dup 2, trail 4 with a 16-bit record field and 4-bit counts gives 7
        // | 2<<16 | 4<<20.
        const std::uint64_t bits = std::uint64_t{e.record} | (std::uint64_t(dup) << shape.recordBits) |
                                   (std::uint64_t(trail) << (shape.recordBits + shape.countBits));
        putLe(p + head, bits, shape.bytes);
        head += shape.bytes;
        // Points into entries, which outlives the loop, so the next key can be compared with this
        // one without a copy.
        previous = &e.key;
    }
    putLe16(p, attribute);
    putLe16(p + 2, static_cast<std::uint32_t>(entries.size()));
    putLe32(p + kLeftSibling, left);
    putLe32(p + kRightSibling, right);
    // The gap left between the last entry and the first stored key bytes.
    putLe16(p + 12, static_cast<std::uint32_t>(tail - head));
    // A 32-bit field takes the all-ones mask directly, because shifting 1u by 32 is undefined in
    // C++.
    putLe32(p + 14, shape.recordBits >= 32 ? kNone : (1u << shape.recordBits) - 1);
    // Both count masks are equal because both counts use the same width.
    p[18] = static_cast<char>((1 << shape.countBits) - 1);
    p[19] = static_cast<char>((1 << shape.countBits) - 1);
    p[20] = static_cast<char>(shape.recordBits);
    p[21] = static_cast<char>(shape.countBits);
    p[22] = static_cast<char>(shape.countBits);
    p[23] = static_cast<char>(shape.bytes);
    return page;
}

// Each entry is the key plus a 4-byte record and a 4-byte child pointer; with 10-byte keys that
// gives (512 - 12) / 18 = 27 entries.
int interiorCapacity(int keyLength)
{
    return (kPage - kInteriorHeader) / (keyLength + 8);
}

// Upper-cased, converted to Latin-1, cut to 10 bytes and blank-padded to exactly 10, so "ab"
// becomes "AB" and eight blanks.
QByteArray paddedName(const QString& name)
{
    QByteArray n = name.toUpper().toLatin1().left(kTagNameLength);
    return n + QByteArray(kTagNameLength - n.size(), ' ');
}

// Builds a whole 1024-byte tag header in zero-filled memory. The key expression lands at pool
// position 0 and the FOR expression right after the key's NUL, which the zero fill supplies; key
// "NAME" gives length 5, so the FOR text starts at position 5, and an empty FOR text is recorded
// with length 1.
QByteArray tagHeader(std::uint32_t root, int keyLength, std::uint8_t options, bool descending,
                     const QByteArray& keyExpression, const QByteArray& forExpression)
{
    QByteArray h(CdxFile::kTagHeaderSize, '\0');
    char* p = h.data();
    putLe32(p, root);
    putLe16(p + 12, static_cast<std::uint32_t>(keyLength));
    p[14] = static_cast<char>(options);
    p[15] = 1;
    putLe16(p + 16, CdxFile::kTagHeaderSize);
    putLe16(p + 18, kPage);
    putLe16(p + 502, descending ? 1 : 0);
    const auto keyLen = static_cast<std::uint32_t>(keyExpression.size() + 1);
    putLe16(p + 504, keyLen);
    putLe16(p + 506, static_cast<std::uint32_t>(forExpression.size() + 1));
    putLe16(p + 508, 0);
    putLe16(p + 510, keyLen);
    std::memcpy(p + 512, keyExpression.constData(), static_cast<std::size_t>(keyExpression.size()));
    std::memcpy(p + 512 + keyLen, forExpression.constData(), static_cast<std::size_t>(forExpression.size()));
    return h;
}

} // namespace

// Orders entries by unsigned byte comparison of the keys, then shorter key first on a common
// prefix ("AB" before "AB "), then by record number; 0 only when key and record both match.
int compareEntries(const IndexEntry& a, const IndexEntry& b)
{
    const int c = std::memcmp(a.key.constData(), b.key.constData(),
                              static_cast<std::size_t>(std::min(a.key.size(), b.key.size())));
    if (c != 0) {
        return c;
    }
    if (a.key.size() != b.key.size()) {
        return a.key.size() < b.key.size() ? -1 : 1;
    }
    return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
}

// Always throws, naming the file path and what was found wrong.
void CdxFile::damaged(const QString& what) const
{
    throw TableError(QStringLiteral("The index %1 is damaged: %2.").arg(m_file.path(), what));
}

// Starts with an empty cache and no dirty pages; the size taken here bounds every offset check
// until it is refreshed.
void CdxFile::open(const QString& path, bool readOnly)
{
    m_file.open(path, readOnly);
    m_pages.clear();
    m_dirty.clear();
    m_size = m_file.size();
}

void CdxFile::close()
{
    m_changing = false;
    m_file.close();
    m_pages.clear();
    m_dirty.clear();
}

// A valid page offset is a multiple of 512, past the first header page, and ends inside the file.
// While not changing, a miss first re-reads the file size; while changing, `m_size` already counts
// pages allocated only in memory, so it must not be replaced by the size on disk.
void CdxFile::checkOffset(std::uint32_t offset, int size)
{
    if (!m_changing && std::int64_t{offset} + size > m_size) {
        // Another program may have grown the file since we last asked.
        m_size = m_file.size();
    }
    // Offset 0 is rejected here, so callers that read the file header go through the separate
    // checks for offset 0.
    if (offset % kPage != 0 || offset < static_cast<std::uint32_t>(kPage) || std::int64_t{offset} + size > m_size) {
        damaged(QStringLiteral("a page offset %1 outside the file").arg(offset));
    }
}

// Returns a reference into the cache, reading the page from the file on a miss. Edits through the
// reference count only when the offset is then marked dirty.
QByteArray& CdxFile::page(std::uint32_t offset)
{
    auto it = m_pages.find(offset);
    if (it != m_pages.end()) {
        return it->second;
    }
    if (offset != 0) {
        checkOffset(offset, kPage);
    } else if (m_size < kTagHeaderSize) {
        damaged(QStringLiteral("the file is shorter than its header"));
    }
    // While reading, the cache is emptied once it passes 1024 pages; while changing, every edited
    // page must stay, so it is never cleared then.
    if (!m_changing && m_pages.size() > 1024) {
        m_pages.clear(); // a long read-only walk keeps only what it needs
    }
    QByteArray bytes(kPage, '\0');
    m_file.readExactly(offset, bytes.data(), kPage);
    return m_pages.emplace(offset, std::move(bytes)).first->second;
}

// Reads only the first 512 bytes of a tag header, the part with the root, key length, options and
// descending flag, which is all a seek needs.
CdxTag CdxFile::readTagSummary(std::uint32_t offset, const QString& name)
{
    if (offset != 0) {
        checkOffset(offset, kTagHeaderSize);
    }
    const char* p = page(offset).constData();
    CdxTag tag;
    tag.name = name;
    tag.header = offset;
    tag.root = le32(p);
    tag.keyLength = static_cast<int>(le16(p + 12));
    tag.options = static_cast<std::uint8_t>(p[14]);
    tag.unique = (tag.options & kOptionUnique) != 0;
    tag.hasFor = (tag.options & kOptionFor) != 0;
    tag.descending = le16(p + 502) != 0;
    // Key lengths outside 1 to 240 are refused, since leaf walks rebuild keys in a 240-byte
    // buffer.
    if (tag.keyLength <= 0 || tag.keyLength > kMaxKeyLength) {
        damaged(QStringLiteral("tag %1 has a key length of %2").arg(name).arg(tag.keyLength));
    }
    return tag;
}

CdxTag CdxFile::readTagHeader(std::uint32_t offset, const QString& name)
{
    CdxTag tag = readTagSummary(offset, name);
    QByteArray h(kTagHeaderSize, '\0');
    // The first half comes from the cache; the second half, the expression pool, is read straight
    // from the file and is not cached.
    std::memcpy(h.data(), page(offset).constData(), kPage);
    m_file.readExactly(std::int64_t{offset} + kPage, h.data() + kPage, kPage);
    const char* p = h.constData();
    // Any nonzero byte in the collation area of a tag header marks the tag as not in byte order;
    // the file header's own area is not looked at.
    if (offset != 0) {
        for (int i = 20; i < 502; ++i) {
            if (p[i] != 0) {
                tag.binaryCollation = false;
            }
        }
    }
    // Position plus length must stay inside the 512-byte pool, and the text ends at its first NUL
    // within that length, so position 0 length 5 holding "NAME" and a NUL gives "NAME".
    const auto expression = [&](int at) {
        const std::uint32_t pos = le16(p + at);
        const std::uint32_t length = le16(p + at + 2);
        if (pos + length > static_cast<std::uint32_t>(kPage)) {
            damaged(QStringLiteral("tag %1 has an expression outside its header").arg(name));
        }
        const char* text = p + kPage + pos;
        const auto n = static_cast<qsizetype>(::strnlen(text, length));
        return QString::fromLatin1(text, n);
    };
    tag.keyExpression = expression(508);
    // The FOR text is read only when the FOR option bit is set; otherwise it stays empty whatever
    // the header holds.
    tag.forExpression = tag.hasFor ? expression(504) : QString();
    return tag;
}

// Pairs each directory key, with trailing blanks and NULs removed, with its record number, which
// is the offset of that tag's header; the directory tree gets the same full checks as any tag.
std::vector<std::pair<QString, std::uint32_t>> CdxFile::directoryEntries(const CdxTag& directory)
{
    std::vector<std::pair<QString, std::uint32_t>> named;
    for (const IndexEntry& e : entries(directory, ' ')) {
        QByteArray name = e.key;
        while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\0')) {
            name.chop(1);
        }
        named.emplace_back(QString::fromLatin1(name), e.record);
    }
    return named;
}

std::vector<CdxTag> CdxFile::readTags()
{
    // Outside a change, the cache and size are refreshed so that pages another program has written
    // since are read anew.
    if (!m_changing) {
        m_pages.clear();
        m_size = m_file.size();
    }
    const CdxTag directory = readTagHeader(0, QString());
    std::vector<CdxTag> tags;
    for (const auto& [name, offset] : directoryEntries(directory)) {
        tags.push_back(readTagHeader(offset, name));
    }
    return tags;
}

// Compares the stored name exactly, so it matches only names in the upper case that `paddedName`
// writes. Only the directory and tag summaries are read, not the expression pool.
std::optional<CdxTag> CdxFile::readTagForSeek(const QString& name)
{
    if (!m_changing) {
        m_pages.clear();
    }
    const CdxTag directory = readTagSummary(0, QString());
    for (const auto& [tagName, offset] : directoryEntries(directory)) {
        if (tagName == name) {
            return readTagSummary(offset, tagName);
        }
    }
    return std::nullopt;
}

std::uint32_t CdxFile::changeCounter()
{
    return be32(page(0).constData() + kChangeCounterAt);
}

// Follows the chain of free pages through their first 4 bytes until 0 or -1; taking more steps
// than the file has pages means the chain loops.
std::uint32_t CdxFile::freePageCount()
{
    std::uint32_t count = 0;
    for (std::uint32_t free = le32(page(0).constData() + kFreeListAt); free != 0 && free != kNone;
         free = le32(page(free).constData())) {
        if (++count > m_size / kPage) {
            damaged(QStringLiteral("the free page list has a loop"));
        }
    }
    return count;
}

// Each key of a leaf in order, rebuilt in one buffer that the next key overwrites, so that a
// walk allocates nothing per key; visit(key, record) answers whether to go on. Answers false when
// a visit stopped the walk.
template <typename Visit> bool CdxFile::walkLeaf(std::uint32_t offset, int keyLength, char fill, Visit&& visit)
{
    // Each leaf's own header gives the entry layout, so leaves written with other field widths are
    // read as well.
    const QByteArray& bytes = page(offset);
    const char* p = bytes.constData();
    const int count = static_cast<int>(le16(p + 2));
    const int recordBits = static_cast<unsigned char>(p[20]);
    const int dupBits = static_cast<unsigned char>(p[21]);
    const int trailBits = static_cast<unsigned char>(p[22]);
    const int entryBytes = static_cast<unsigned char>(p[23]);
    // Refuses layouts that cannot be decoded: entries of more than 8 bytes, a record field wider
    // than 32 bits, fields that overflow the entry, or more entries than the page holds.
    if (entryBytes < 1 || entryBytes > 8 || recordBits > 32 || recordBits + dupBits + trailBits > entryBytes * 8 ||
        kLeafHeader + count * entryBytes > kPage) {
        damaged(QStringLiteral("leaf page %1 has an impossible entry layout").arg(offset));
    }
    if (keyLength <= 0 || keyLength > kMaxKeyLength) {
        damaged(QStringLiteral("leaf page %1 has keys of %2 bytes").arg(offset).arg(keyLength));
    }
    // A 32-bit record field gets the all-ones mask, because shifting 1 by 32 and subtracting would
    // not give it within 32 bits.
    const std::uint64_t recordMask = recordBits >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << recordBits) - 1;
    const std::uint64_t dupMask = (std::uint64_t{1} << dupBits) - 1;
    const std::uint64_t trailMask = (std::uint64_t{1} << trailBits) - 1;
    // Only the first keyLength bytes are used; each key overwrites the previous one in place after
    // its duplicate prefix.
    std::array<char, kMaxKeyLength> key{};
    int tail = kPage;
    const int head = kLeafHeader + count * entryBytes;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t bits = le(p + kLeafHeader + i * entryBytes, entryBytes);
        const auto record = static_cast<std::uint32_t>(bits & recordMask);
        const int dup = static_cast<int>((bits >> recordBits) & dupMask);
        const int trail = static_cast<int>((bits >> (recordBits + dupBits)) & trailMask);
        const int stored = keyLength - dup - trail;
        // A negative stored length means the counts add up past the key length, and the first key
        // of a page has no previous key to borrow from.
        if (stored < 0 || (i == 0 && dup != 0) || tail - stored < head) {
            damaged(QStringLiteral("leaf page %1 has a key that does not fit").arg(offset));
        }
        tail -= stored;
        // The first dup bytes are the previous key's, still in the buffer.
        std::memcpy(key.data() + dup, p + tail, static_cast<std::size_t>(stored));
        std::memset(key.data() + dup + stored, fill, static_cast<std::size_t>(trail));
        // The view points into the shared buffer and is valid only during this call; the next key
        // overwrites it.
        if (!visit(QByteArrayView(key.data(), keyLength), record)) {
            return false;
        }
    }
    return true;
}

// Copies every key of one leaf out of the shared buffer, in page order.
std::vector<IndexEntry> CdxFile::decodeLeaf(std::uint32_t offset, int keyLength, char fill)
{
    std::vector<IndexEntry> entries;
    // The key count from the page header sizes the vector up front.
    entries.reserve(static_cast<std::size_t>(le16(page(offset).constData() + 2)));
    walkLeaf(offset, keyLength, fill, [&](QByteArrayView key, std::uint32_t record) {
        entries.push_back({key.toByteArray(), record});
        return true;
    });
    return entries;
}

// An interior page must hold from one key up to what a page can fit; each entry gives its key, its
// big-endian record and its big-endian child offset.
CdxFile::Interior CdxFile::decodeInterior(std::uint32_t offset, int keyLength)
{
    const char* p = page(offset).constData();
    const int count = static_cast<int>(le16(p + 2));
    if (count < 1 || count > interiorCapacity(keyLength)) {
        damaged(QStringLiteral("interior page %1 counts %2 keys").arg(offset).arg(count));
    }
    Interior node;
    for (int i = 0; i < count; ++i) {
        const char* e = p + kInteriorHeader + i * (keyLength + 8);
        node.entries.push_back({QByteArray(e, keyLength), be32(e + keyLength)});
        node.children.push_back(be32(e + keyLength + 4));
    }
    return node;
}

// Throws when the entries cannot fit one page. The page is only replaced in the cache and marked
// dirty; it reaches the file at commit.
void CdxFile::writeLeaf(std::uint32_t offset, const std::vector<IndexEntry>& entries, int keyLength, char fill,
                        std::uint16_t attribute, std::uint32_t left, std::uint32_t right)
{
    auto bytes = encodeLeaf(entries, keyLength, fill, attribute, left, right);
    if (!bytes) {
        throw TableError(QStringLiteral("The index %1 cannot hold a leaf of %2 keys.").arg(path()).arg(entries.size()));
    }
    m_pages[offset] = std::move(*bytes);
    markDirty(offset);
}

// Does no capacity check: `addToParent` splits before writing more than a page holds, `rebuild`
// groups entries by capacity, and the other callers never add entries.
void CdxFile::writeInterior(std::uint32_t offset, const Interior& node, int keyLength, std::uint16_t attribute,
                            std::uint32_t left, std::uint32_t right)
{
    QByteArray bytes(kPage, '\0');
    char* p = bytes.data();
    putLe16(p, attribute);
    putLe16(p + 2, static_cast<std::uint32_t>(node.entries.size()));
    putLe32(p + kLeftSibling, left);
    putLe32(p + kRightSibling, right);
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
        char* e = p + kInteriorHeader + i * static_cast<std::size_t>(keyLength + 8);
        std::memcpy(e, node.entries[i].key.constData(), static_cast<std::size_t>(keyLength));
        putBe32(e + keyLength, node.entries[i].record);
        putBe32(e + keyLength + 4, node.children[i]);
    }
    m_pages[offset] = std::move(bytes);
    markDirty(offset);
}

// Returns every entry of the tag in order and refuses the tree on any break in its rules: a page
// seen twice or too deep, the root bit on any page but the root, leaves at different depths,
// sibling links that do not match the walk order, keys out of order, an empty leaf other than the
// root, or an interior key that is not the last key below it.
std::vector<IndexEntry> CdxFile::entries(const CdxTag& tag, char fill)
{
    std::vector<IndexEntry> all;
    std::set<std::uint32_t> visited;
    // A walk that visits more pages than the file holds must be going in circles.
    const std::int64_t pageLimit = m_size / kPage;
    std::uint32_t previousLeaf = kNone;
    int leafDepth = -1;

    // Depth-first, left to right: each page once, leaves at one depth, chained in order.
    std::function<std::optional<IndexEntry>(std::uint32_t, int, bool)> walk =
        [&](std::uint32_t offset, int depth, bool isRoot) -> std::optional<IndexEntry> {
        if (depth > kMaxDepth || static_cast<std::int64_t>(visited.size()) > pageLimit ||
            !visited.insert(offset).second) {
            damaged(QStringLiteral("tag %1 is not a tree (a loop or too deep)").arg(tag.name));
        }
        const char* p = page(offset).constData();
        const std::uint32_t attribute = le16(p);
        const std::uint32_t left = le32(p + kLeftSibling);
        const std::uint32_t right = le32(p + kRightSibling);
        if (((attribute & kRootBit) != 0) != isRoot || attribute > 3) {
            damaged(QStringLiteral("tag %1 has page %2 with attribute %3").arg(tag.name).arg(offset).arg(attribute));
        }
        if ((attribute & kLeafBit) != 0) {
            if (leafDepth >= 0 && leafDepth != depth) {
                damaged(QStringLiteral("tag %1 has leaves at different depths").arg(tag.name));
            }
            leafDepth = depth;
            // The walk reaches leaves left to right, so each leaf's left link must name the leaf
            // seen before it, and that leaf's right link must name this one.
            if (left != previousLeaf) {
                damaged(QStringLiteral("tag %1 has a broken leaf chain at page %2").arg(tag.name).arg(offset));
            }
            if (previousLeaf != kNone && le32(page(previousLeaf).constData() + kRightSibling) != offset) {
                damaged(QStringLiteral("tag %1 has a broken leaf chain at page %2").arg(tag.name).arg(previousLeaf));
            }
            previousLeaf = offset;
            (void)right;
            std::vector<IndexEntry> keys = decodeLeaf(offset, tag.keyLength, fill);
            if (keys.empty()) {
                if (!isRoot) {
                    damaged(QStringLiteral("tag %1 has an empty leaf").arg(tag.name));
                }
                return std::nullopt;
            }
            for (IndexEntry& e : keys) {
                if (!all.empty() && compareEntries(all.back(), e) > 0) {
                    damaged(QStringLiteral("tag %1 has keys out of order").arg(tag.name));
                }
                all.push_back(std::move(e));
            }
            // The last key below this leaf, handed up for the parent to compare with its entry.
            return all.back();
        }
        const Interior node = decodeInterior(offset, tag.keyLength);
        std::optional<IndexEntry> last;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            last = walk(node.children[i], depth + 1, false);
            // Each interior entry must equal the last key of the subtree under its child.
            if (!last || !(*last == node.entries[i])) {
                damaged(QStringLiteral("tag %1 has an interior key that is not the last key below it").arg(tag.name));
            }
        }
        return last;
    };
    walk(tag.root, 0, true);
    // The last leaf reached must end the chain.
    if (previousLeaf != kNone && le32(page(previousLeaf).constData() + kRightSibling) != kNone) {
        damaged(QStringLiteral("tag %1 has a broken leaf chain at its end").arg(tag.name));
    }
    return all;
}

// Records, per interior level, the page and the entry it chose, for splits and removals to climb
// back up. The first entry not below target is chosen, or the last one when target is past all of
// them: with keys "B" and "D", both "C" and "E" go to the second child.
std::uint32_t CdxFile::descend(const CdxTag& tag, const IndexEntry& target, std::vector<Path>& path, int keyLength)
{
    std::uint32_t offset = tag.root;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) {
            damaged(QStringLiteral("tag %1 is deeper than %2 levels").arg(tag.name).arg(kMaxDepth));
        }
        const std::uint32_t attribute = le16(page(offset).constData());
        if ((attribute & kLeafBit) != 0) {
            return offset;
        }
        const Interior node = decodeInterior(offset, keyLength);
        int index = static_cast<int>(node.entries.size()) - 1;
        for (std::size_t i = 0; i < node.entries.size(); ++i) {
            if (compareEntries(node.entries[i], target) >= 0) {
                index = static_cast<int>(i);
                break;
            }
        }
        path.push_back({offset, index});
        offset = node.children[static_cast<std::size_t>(index)];
    }
}

namespace {

// compareEntries for a key read in place.
int compareToEntry(QByteArrayView key, std::uint32_t record, const IndexEntry& entry)
{
    // The same order as `compareEntries`, but for a key that still lies in a page or buffer.
    const int c = std::memcmp(key.data(), entry.key.constData(),
                              static_cast<std::size_t>(std::min(key.size(), entry.key.size())));
    if (c != 0) {
        return c;
    }
    if (key.size() != entry.key.size()) {
        return key.size() < entry.key.size() ? -1 : 1;
    }
    return record < entry.record ? -1 : (record > entry.record ? 1 : 0);
}

} // namespace

// The leaf where the first key at or after target is, found through the interior keys as they
// lie in their pages.
std::uint32_t CdxFile::leafFor(const CdxTag& tag, const IndexEntry& target)
{
    // Unlike `descend`, this keeps no path and copies no keys, and each child offset is checked
    // before it is read.
    std::uint32_t offset = tag.root;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) {
            damaged(QStringLiteral("tag %1 is deeper than %2 levels").arg(tag.name).arg(kMaxDepth));
        }
        const char* p = page(offset).constData();
        if ((le16(p) & kLeafBit) != 0) {
            return offset;
        }
        const int count = static_cast<int>(le16(p + 2));
        if (count < 1 || count > interiorCapacity(tag.keyLength)) {
            damaged(QStringLiteral("interior page %1 counts %2 keys").arg(offset).arg(count));
        }
        const char* e = p + kInteriorHeader;
        const int stride = tag.keyLength + 8;
        int index = count - 1;
        for (int i = 0; i < count; ++i, e += stride) {
            if (compareToEntry(QByteArrayView(e, tag.keyLength), be32(e + tag.keyLength), target) >= 0) {
                index = i;
                break;
            }
        }
        // The child offset is the second big-endian number after the chosen entry's key.
        offset = be32(p + kInteriorHeader + index * stride + tag.keyLength + 4);
        checkOffset(offset, kPage);
    }
}

// Starts at the leaf found for from and skips its keys below from; once one key passes, `started`
// stays set, so later leaves are visited whole. Visits continue along the right siblings until
// visit returns false or the chain ends.
void CdxFile::seek(const CdxTag& tag, char fill, const IndexEntry& from,
                   const std::function<bool(const IndexEntry&)>& visit)
{
    std::uint32_t leaf = leafFor(tag, from);
    // Taken once at the start; more leaves than the file had pages then means the chain loops.
    const std::int64_t pageLimit = m_size / kPage;
    bool started = false;
    for (std::int64_t pages = 0; leaf != kNone; ++pages) {
        if (pages > pageLimit) {
            damaged(QStringLiteral("tag %1 has a loop in its leaf chain").arg(tag.name));
        }
        const bool goOn = walkLeaf(leaf, tag.keyLength, fill, [&](QByteArrayView key, std::uint32_t record) {
            if (!started && compareToEntry(key, record, from) < 0) {
                return true;
            }
            started = true;
            return visit(IndexEntry{key.toByteArray(), record});
        });
        if (!goOn) {
            return;
        }
        leaf = le32(page(leaf).constData() + kRightSibling);
        if (leaf != kNone) {
            checkOffset(leaf, kPage);
        }
    }
}

// Clears every pending state and fixes the size from the file. The file must hold at least its
// 1024-byte header plus one page and be a whole number of pages.
void CdxFile::begin()
{
    m_pages.clear();
    m_dirty.clear();
    m_staged.reset();
    m_changing = true;
    m_size = m_file.size();
    if (m_size < kTagHeaderSize + kPage) {
        damaged(QStringLiteral("the file is shorter than its header"));
    }
    if (m_size % kPage != 0) {
        damaged(QStringLiteral("its size %1 is not a whole number of pages").arg(m_size));
    }
}

// Reuses the head of the free list when there is one, advancing the list to the next page named in
// its first 4 bytes; otherwise it grows `m_size` by one zeroed page that exists only in the cache
// until commit. The caller must write the page, since a reused page keeps its old bytes.
std::uint32_t CdxFile::allocate()
{
    char* header = page(0).data();
    const std::uint32_t free = le32(header + kFreeListAt);
    if (free != 0 && free != kNone) {
        checkOffset(free, kPage);
        const std::uint32_t next = le32(page(free).constData());
        // Taken again because the `page(free)` call may have cleared the cache that held the
        // earlier bytes.
        header = page(0).data();
        putLe32(header + kFreeListAt, next);
        markDirty(0);
        return free;
    }
    if (m_size + kPage > kMaxFileSize) {
        throw TableError(QStringLiteral("The index %1 is full.").arg(path()));
    }
    const auto offset = static_cast<std::uint32_t>(m_size);
    m_size += kPage;
    m_pages[offset] = QByteArray(kPage, '\0');
    markDirty(offset);
    return offset;
}

// Pushes the page onto the front of the free list; the page is zeroed except for the link to the
// old head.
void CdxFile::release(std::uint32_t offset)
{
    char* header = page(0).data();
    QByteArray freed(kPage, '\0');
    putLe32(freed.data(), le32(header + kFreeListAt));
    putLe32(header + kFreeListAt, offset);
    markDirty(0);
    m_pages[offset] = std::move(freed);
    markDirty(offset);
}

// The root offset is the first 4 bytes of the tag header, which is changed in the cache and marked
// dirty.
void CdxFile::setRoot(CdxTag& tag, std::uint32_t root)
{
    tag.root = root;
    putLe32(page(tag.header).data(), root);
    markDirty(tag.header);
}

// Sets the entry chosen at path[level] to last. When that entry is the last in its page, the
// page's own last key has changed too, so the entry above it is updated in turn, up to the root.
void CdxFile::setChildLast(std::vector<Path>& path, std::size_t level, const IndexEntry& last, int keyLength)
{
    while (true) {
        const Path step = path[level];
        Interior node = decodeInterior(step.page, keyLength);
        node.entries[static_cast<std::size_t>(step.index)] = last;
        const char* p = page(step.page).constData();
        writeInterior(step.page, node, keyLength, static_cast<std::uint16_t>(le16(p)), le32(p + kLeftSibling),
                      le32(p + kRightSibling));
        if (level == 0 || step.index + 1 != static_cast<int>(node.entries.size())) {
            return;
        }
        --level;
    }
}

// The child at path[level] has split: its entry takes the left half's last key and a new entry for
// rightPage follows it. When the new entry ends the page, the page's last key changed, so the
// parent is updated too.
void CdxFile::addToParent(CdxTag& tag, std::vector<Path>& path, std::size_t level, const IndexEntry& leftLast,
                          const IndexEntry& rightLast, std::uint32_t rightPage)
{
    const int keyLength = tag.keyLength;
    const Path step = path[level];
    Interior node = decodeInterior(step.page, keyLength);
    const auto at = static_cast<std::size_t>(step.index);
    node.entries[at] = leftLast;
    node.entries.insert(node.entries.begin() + static_cast<std::ptrdiff_t>(at) + 1, rightLast);
    node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(at) + 1, rightPage);
    const char* p = page(step.page).constData();
    const auto attribute = static_cast<std::uint16_t>(le16(p));
    const std::uint32_t left = le32(p + kLeftSibling);
    const std::uint32_t right = le32(p + kRightSibling);
    const auto capacity = static_cast<std::size_t>(interiorCapacity(keyLength));
    if (node.entries.size() <= capacity) {
        writeInterior(step.page, node, keyLength, attribute, left, right);
        if (at + 2 == node.entries.size() && level > 0) {
            setChildLast(path, level - 1, node.entries.back(), keyLength);
        }
        return;
    }
    // Split: the lower half stays, the upper half goes to a new page on its right.
    const std::size_t half = node.entries.size() / 2;
    Interior upper;
    upper.entries.assign(node.entries.begin() + static_cast<std::ptrdiff_t>(half), node.entries.end());
    upper.children.assign(node.children.begin() + static_cast<std::ptrdiff_t>(half), node.children.end());
    node.entries.resize(half);
    node.children.resize(half);
    const std::uint32_t newPage = allocate();
    // A splitting root loses its root bit and gets a new root above it holding the two halves;
    // otherwise the new page is added to the parent one level up.
    const bool isRoot = (attribute & kRootBit) != 0;
    writeInterior(step.page, node, keyLength, 0, isRoot ? kNone : left, newPage);
    writeInterior(newPage, upper, keyLength, 0, step.page, isRoot ? kNone : right);
    if (!isRoot && right != kNone) {
        checkOffset(right, kPage);
        // The old right neighbour's left link now points at the new page.
        putLe32(page(right).data() + 4, newPage);
        markDirty(right);
    }
    if (isRoot) {
        Interior root;
        root.entries = {node.entries.back(), upper.entries.back()};
        root.children = {step.page, newPage};
        const std::uint32_t rootPage = allocate();
        writeInterior(rootPage, root, keyLength, kRootBit, kNone, kNone);
        setRoot(tag, rootPage);
        return;
    }
    addToParent(tag, path, level - 1, node.entries.back(), upper.entries.back(), newPage);
}

// Adds one entry at its sorted place; an entry equal to one already there goes before it, since
// nothing here refuses duplicates. When the new key ends its leaf, the parents' last keys are
// updated up the path.
void CdxFile::insert(CdxTag& tag, char fill, const IndexEntry& entry)
{
    std::vector<Path> path;
    const std::uint32_t leaf = descend(tag, entry, path, tag.keyLength);
    std::vector<IndexEntry> keys = decodeLeaf(leaf, tag.keyLength, fill);
    auto at = std::lower_bound(keys.begin(), keys.end(), entry,
                               [](const IndexEntry& a, const IndexEntry& b) { return compareEntries(a, b) < 0; });
    const bool isLast = at == keys.end();
    keys.insert(at, entry);
    const char* p = page(leaf).constData();
    const auto attribute = static_cast<std::uint16_t>(le16(p));
    const std::uint32_t left = le32(p + kLeftSibling);
    const std::uint32_t right = le32(p + kRightSibling);
    if (auto bytes = encodeLeaf(keys, tag.keyLength, fill, attribute, left, right)) {
        m_pages[leaf] = std::move(*bytes);
        markDirty(leaf);
        if (isLast && !path.empty()) {
            setChildLast(path, path.size() - 1, keys.back(), tag.keyLength);
        }
        return;
    }
    // Split where both halves fit, as near the middle as they allow.
    std::size_t split = keys.size() / 2;
    const auto fits = [&](std::size_t from, std::size_t to) {
        return encodeLeaf(std::vector<IndexEntry>(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                                  keys.begin() + static_cast<std::ptrdiff_t>(to)),
                          tag.keyLength, fill, 0, 0, 0)
            .has_value();
    };
    while (split > 1 && !fits(0, split)) {
        --split;
    }
    while (split + 1 < keys.size() && !fits(split, keys.size())) {
        ++split;
    }
    const std::vector<IndexEntry> lower(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<IndexEntry> upper(keys.begin() + static_cast<std::ptrdiff_t>(split), keys.end());
    const std::uint32_t newPage = allocate();
    writeLeaf(leaf, lower, tag.keyLength, fill, kLeafBit, left, newPage);
    writeLeaf(newPage, upper, tag.keyLength, fill, kLeafBit, leaf, right);
    if (right != kNone) {
        checkOffset(right, kPage);
        putLe32(page(right).data() + 4, newPage);
        markDirty(right);
    }
    // An empty path means the leaf was the root: both halves are written as plain leaves and a new
    // root with their two last keys is put over them.
    if (path.empty()) {
        Interior root;
        root.entries = {lower.back(), upper.back()};
        root.children = {leaf, newPage};
        const std::uint32_t rootPage = allocate();
        writeInterior(rootPage, root, tag.keyLength, kRootBit, kNone, kNone);
        setRoot(tag, rootPage);
        return;
    }
    addToParent(tag, path, path.size() - 1, lower.back(), upper.back(), newPage);
}

// Joins the page's left and right neighbours to each other and frees it; a -1 at either end leaves
// that side alone.
void CdxFile::unlink(std::uint32_t offset)
{
    const char* p = page(offset).constData();
    const std::uint32_t left = le32(p + kLeftSibling);
    const std::uint32_t right = le32(p + kRightSibling);
    if (left != kNone) {
        checkOffset(left, kPage);
        putLe32(page(left).data() + 8, right);
        markDirty(left);
    }
    if (right != kNone) {
        checkOffset(right, kPage);
        putLe32(page(right).data() + 4, left);
        markDirty(right);
    }
    release(offset);
}

// Removes the entry chosen at path[level]. A page left with entries is rewritten, and the parent's
// last key is updated when the removed entry was the last; an emptied page is unlinked and its own
// entry removed one level up.
void CdxFile::removeFromParent(std::vector<Path>& path, std::size_t level, int keyLength)
{
    while (true) {
        const Path step = path[level];
        Interior node = decodeInterior(step.page, keyLength);
        const auto at = static_cast<std::size_t>(step.index);
        const bool wasLast = at + 1 == node.entries.size();
        node.entries.erase(node.entries.begin() + static_cast<std::ptrdiff_t>(at));
        node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(at));
        const char* p = page(step.page).constData();
        const auto attribute = static_cast<std::uint16_t>(le16(p));
        if (!node.entries.empty()) {
            writeInterior(step.page, node, keyLength, attribute, le32(p + kLeftSibling), le32(p + kRightSibling));
            if (wasLast && level > 0) {
                setChildLast(path, level - 1, node.entries.back(), keyLength);
            }
            return;
        }
        if (level == 0) {
            // The last key of the tag went: the root becomes an empty root leaf.
            writeLeaf(step.page, {}, keyLength, ' ', kRootBit | kLeafBit, kNone, kNone);
            return;
        }
        unlink(step.page);
        --level;
    }
}

// Removes the exact entry, key and record both, from the leaf `descend` leads to; answers false
// when it is not there. An emptied leaf other than the root leaves the tree, while the root leaf
// may stay empty.
bool CdxFile::remove(CdxTag& tag, char fill, const IndexEntry& entry)
{
    std::vector<Path> path;
    const std::uint32_t leaf = descend(tag, entry, path, tag.keyLength);
    std::vector<IndexEntry> keys = decodeLeaf(leaf, tag.keyLength, fill);
    const auto at = std::find(keys.begin(), keys.end(), entry);
    if (at == keys.end()) {
        return false;
    }
    const bool wasLast = at + 1 == keys.end();
    keys.erase(at);
    const char* p = page(leaf).constData();
    const auto attribute = static_cast<std::uint16_t>(le16(p));
    if (keys.empty() && !path.empty()) {
        unlink(leaf);
        removeFromParent(path, path.size() - 1, tag.keyLength);
        return true;
    }
    writeLeaf(leaf, keys, tag.keyLength, fill, attribute, le32(p + kLeftSibling), le32(p + kRightSibling));
    if (wasLast && !keys.empty() && !path.empty()) {
        setChildLast(path, path.size() - 1, keys.back(), tag.keyLength);
    }
    return true;
}

void CdxFile::releaseTrees(const std::vector<CdxTag>& tags)
{
    // Kept: the file header's two pages, each tag header's two pages, and below every page of the
    // directory tree.
    std::set<std::uint32_t> kept{0, kPage};
    for (const CdxTag& tag : tags) {
        kept.insert(tag.header);
        kept.insert(tag.header + kPage);
    }
    // The directory is only read, never changed by a row, so its tree is sound when the tags
    // could be read at all.
    const CdxTag directory = readTagHeader(0, QString());
    std::vector<std::pair<std::uint32_t, int>> stack{{directory.root, 0}};
    while (!stack.empty()) {
        const auto [offset, depth] = stack.back();
        stack.pop_back();
        // A page reached twice, or one already kept, means the directory is not a tree.
        if (depth > kMaxDepth || !kept.insert(offset).second) {
            damaged(QStringLiteral("the tag directory is not a tree"));
        }
        if ((le16(page(offset).constData()) & kLeafBit) == 0) {
            for (const std::uint32_t child : decodeInterior(offset, directory.keyLength).children) {
                stack.push_back({child, depth + 1});
            }
        }
    }
    // The free list is emptied first; the loop below rebuilds it.
    putLe32(page(0).data() + 4, 0);
    markDirty(0);
    // Released from the end, so that the new trees take the pages from the start of the file on.
    for (std::int64_t offset = (m_size / kPage - 1) * kPage; offset >= 2 * kPage; offset -= kPage) {
        if (kept.count(static_cast<std::uint32_t>(offset)) == 0) {
            release(static_cast<std::uint32_t>(offset));
        }
    }
}

// Sorted must already be in `compareEntries` order. With no entries the result is one empty root
// leaf.
void CdxFile::rebuild(CdxTag& tag, char fill, const std::vector<IndexEntry>& sorted)
{
    // Leaves packed full, left to right.
    std::vector<std::vector<IndexEntry>> leaves(1);
    std::uint32_t maxRecord = 1;
    for (const IndexEntry& e : sorted) {
        maxRecord = std::max(maxRecord, e.record);
    }
    const LeafShape shape = leafShape(tag.keyLength, maxRecord);
    int used = 0;
    for (const IndexEntry& e : sorted) {
        const QByteArray* previous = leaves.back().empty() ? nullptr : &leaves.back().back().key;
        // An entry costs its packed bits plus its stored key bytes; on overflow a new leaf starts,
        // where the first key cannot share the prefix of the key before it and so stores more.
        int size = shape.bytes + storedLength(e.key, previous, fill);
        if (used + size > kPage - kLeafHeader) {
            leaves.emplace_back();
            used = 0;
            size = shape.bytes + storedLength(e.key, nullptr, fill);
        }
        leaves.back().push_back(e);
        used += size;
    }
    // All leaf pages are allocated before any is written, so each leaf can name both its
    // neighbours.
    std::vector<std::uint32_t> level;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        level.push_back(allocate());
    }
    const bool single = leaves.size() == 1;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        writeLeaf(level[i], leaves[i], tag.keyLength, fill, single ? kRootBit | kLeafBit : kLeafBit,
                  i == 0 ? kNone : level[i - 1], i + 1 == leaves.size() ? kNone : level[i + 1]);
    }
    std::vector<IndexEntry> lasts;
    for (const auto& leafKeys : leaves) {
        // A leaf can be empty only when it is the single one, and then no interior level is built
        // over it.
        lasts.push_back(leafKeys.empty() ? IndexEntry{} : leafKeys.back());
    }
    const auto capacity = static_cast<std::size_t>(interiorCapacity(tag.keyLength));
    // Interior levels are built in groups of the page capacity until one page remains; with 60
    // leaves and 27 entries a page this gives pages of 27, 27 and 6, then one root over those
    // three.
    while (level.size() > 1) {
        std::vector<Interior> nodes;
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (i % capacity == 0) {
                nodes.emplace_back();
            }
            nodes.back().entries.push_back(lasts[i]);
            nodes.back().children.push_back(level[i]);
        }
        std::vector<std::uint32_t> upper;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            upper.push_back(allocate());
        }
        std::vector<IndexEntry> upperLasts;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            writeInterior(upper[i], nodes[i], tag.keyLength, nodes.size() == 1 ? kRootBit : 0,
                          i == 0 ? kNone : upper[i - 1], i + 1 == nodes.size() ? kNone : upper[i + 1]);
            upperLasts.push_back(nodes[i].entries.back());
        }
        level = std::move(upper);
        lasts = std::move(upperLasts);
    }
    setRoot(tag, level.front());
}

// Builds the list of changed pages once and returns the same list until commit or rollback resets
// it. With changes, the update counter in the file header goes up by one and the header joins the
// dirty pages; each dirty page gets its bytes on disk as its before image, or an empty one when it
// lies past the current end of the file.
const std::vector<CdxPageChange>& CdxFile::stage()
{
    if (m_staged) {
        return m_staged->pages;
    }
    // The file size before any write, used by `revert()` to cut off pages the commit appends.
    Staged staged{m_file.size(), {}};
    if (!m_dirty.empty()) {
        char* header = page(0).data();
        putBe32(header + kChangeCounterAt, be32(header + kChangeCounterAt) + 1);
        markDirty(0);
        for (const std::uint32_t offset : m_dirty) {
            CdxPageChange change{offset, {}, m_pages.at(offset)};
            if (std::int64_t{offset} + kPage <= staged.size) {
                change.before.resize(kPage);
                m_file.readExactly(offset, change.before.data(), kPage);
            }
            staged.pages.push_back(std::move(change));
        }
    }
    m_staged = std::move(staged);
    return m_staged->pages;
}

void CdxFile::commit()
{
    // Without changes the update counter is not raised, so other programs keep the pages they
    // hold.
    if (m_dirty.empty()) {
        rollback(); // no key changed: other programs keep their cached pages
        return;
    }
    stage();
    // Only pages that existed get undo bytes; appended pages are undone by truncating to the old
    // size.
    Undo undo{m_staged->size, {}};
    for (const CdxPageChange& change : m_staged->pages) {
        if (!change.before.isEmpty()) {
            undo.pages.emplace(change.offset, change.before);
        }
    }
    // The undo is set before the first write and dropped only after the flush, so when a write
    // throws part way, `revert()` still finds it.
    m_undo = std::move(undo);
    for (const CdxPageChange& change : m_staged->pages) {
        m_file.writeExactly(change.offset, change.after.constData(), change.after.size());
    }
    m_file.flush();
    m_undo.reset();
    m_staged.reset();
    m_dirty.clear();
    m_pages.clear();
    m_changing = false;
}

// True when every listed page on disk equals either its before or its after image. A short read
// past the end of the file gives empty bytes, which match the empty before image of an appended
// page.
bool CdxFile::holdsBeforeOrAfter(const std::vector<CdxPageChange>& pages)
{
    for (const CdxPageChange& change : pages) {
        QByteArray now(kPage, '\0');
        now.resize(m_file.readSome(change.offset, now.data(), kPage));
        if (now != change.before && now != change.after) {
            return false;
        }
    }
    return true;
}

// Writes every after image again. The file header's update counter is set to the counter now on
// disk plus one, not the staged value. Afterwards the cache is dropped and the size re-read.
void CdxFile::redo(const std::vector<CdxPageChange>& pages)
{
    char counter[4] = {};
    m_file.readExactly(8, counter, sizeof counter);
    for (const CdxPageChange& change : pages) {
        QByteArray bytes = change.after;
        if (change.offset == 0) {
            putBe32(bytes.data() + 8, be32(counter) + 1);
        }
        m_file.writeExactly(change.offset, bytes.constData(), bytes.size());
    }
    m_file.flush();
    m_pages.clear();
    m_dirty.clear();
    m_size = m_file.size();
}

bool CdxFile::revert()
{
    if (!m_undo) {
        return true;
    }
    // Moved out and cleared first, so a second call finds nothing and answers true.
    const Undo undo = std::move(*m_undo);
    m_undo.reset();
    try {
        for (const auto& [offset, bytes] : undo.pages) {
            m_file.writeExactly(offset, bytes.constData(), bytes.size());
        }
        // Truncating to the size before the commit drops every page it appended.
        m_file.truncate(undo.size);
        m_file.flush();
    } catch (const TableError&) {
        return false;
    }
    return true;
}

// Drops every pending change in memory without touching the file; the size is 0 when the file is
// closed.
void CdxFile::rollback()
{
    m_undo.reset();
    m_staged.reset();
    m_changing = false;
    m_dirty.clear();
    m_pages.clear();
    m_size = m_file.isOpen() ? m_file.size() : 0;
}

// Returns a whole new file: the file header with the directory's root at 1024, the directory leaf,
// then per tag its 1024-byte header and, right after it, an empty root leaf. The first tag's
// header is at 1536 with its leaf at 2560, and the next tag starts at 3072.
QByteArray CdxFile::create(const std::vector<CdxTagDefinition>& tags)
{
    // Header, directory leaf, then per tag its header and an empty root leaf.
    const auto directoryLeaf = static_cast<std::uint32_t>(kTagHeaderSize);
    QByteArray file = tagHeader(directoryLeaf, kTagNameLength, kOptionsDirectory, false, {}, {});
    file[20] = 0; // no collation signature
    std::vector<IndexEntry> directory;
    QByteArray body;
    std::uint32_t offset = directoryLeaf + kPage;
    for (const CdxTagDefinition& t : tags) {
        const QByteArray forText = t.forExpression.toLatin1();
        const std::uint8_t options = kOptionsTag | (forText.isEmpty() ? 0 : kOptionFor);
        body +=
            tagHeader(offset + kTagHeaderSize, t.keyLength, options, t.descending, t.keyExpression.toLatin1(), forText);
        // An empty leaf always fits a page, so this encoding cannot fail.
        body += *encodeLeaf({}, t.keyLength, ' ', kRootBit | kLeafBit, kNone, kNone);
        directory.push_back({paddedName(t.name), offset});
        offset += kTagHeaderSize + kPage;
    }
    // Directory keys are the padded names, ordered as bytes, with each tag header's offset as the
    // record number; two tags with the same name both stay, ordered by offset.
    std::sort(directory.begin(), directory.end(),
              [](const IndexEntry& a, const IndexEntry& b) { return compareEntries(a, b) < 0; });
    // The directory must fit one leaf; otherwise creating the file fails.
    const auto leaf = encodeLeaf(directory, kTagNameLength, ' ', kRootBit | kLeafBit, kNone, kNone);
    if (!leaf) {
        throw TableError(QStringLiteral("Too many tags for one index file (%1).").arg(tags.size()));
    }
    return file + *leaf + body;
}

} // namespace kaorvalis::table
