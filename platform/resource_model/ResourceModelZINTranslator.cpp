#include "resource_model/ResourceModelZINTranslator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "ItemNameTable.h"
#include "ModelNames.h"
#include "valk/lang/Assertion.h"

namespace com_valk::si::modular_protocol {

namespace {

std::atomic<bool> gLoaded{false};
std::atomic<TranslatorProbe*> gProbe{nullptr};

TranslatorProbe* probe() {
    return gProbe.load(std::memory_order_acquire);
}

constexpr std::uint64_t MAX_SEGMENT_ID = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t MAX_ITEM_ID = std::numeric_limits<std::uint32_t>::max();

/**
 * A segment's name in a slot of fixed size, zero-padded, so that a path of short names is built
 * with one fixed-size copy per segment; length 0 marks an id the model lacks or a name too long
 * for a slot.
 */
struct ShortName {
    char text[31] = {};
    std::uint8_t length = 0;
};

/** Room for a path of short names on the stack: a slot beyond the longest path built there. */
constexpr std::size_t SHORT_PATH_ROOM = 256 + sizeof(ShortName::text);

/**
 * Writes the path of @p ids into @p out and its length into @p length when every id has a short
 * name and the path fits; false otherwise. Each copy writes a whole slot, past the name's end,
 * which the separator and the next name then overwrite: one fixed-size copy per segment and no
 * call, where the path is then copied out once.
 */
bool shortPath(const std::vector<ShortName>& names, const std::vector<unsigned short>& ids,
               char (&out)[SHORT_PATH_ROOM], std::size_t& length) {
    constexpr std::size_t SLOT = sizeof(ShortName::text);
    std::size_t used = 0;
    for (const unsigned short id : ids) {
        if (id >= names.size() || names[id].length == 0 || used + SLOT + 1 > sizeof out) {
            return false;
        }
        const ShortName& name = names[id];
        std::memcpy(out + used, name.text, SLOT);
        used += name.length;
        out[used++] = '/';
    }
    length = ids.empty() ? 0 : used - 1;
    return true;
}

}  // namespace

TranslatorProbe::~TranslatorProbe() = default;
void TranslatorProbe::onId2Mri(const std::vector<unsigned short>& /*ids*/) {}
void TranslatorProbe::onId2EiItemName(long /*itemId*/) {}
void TranslatorProbe::onEiItemName2Id(const std::string& /*name*/, bool /*strict*/) {}
void TranslatorProbe::onMri2Id(const std::string& /*mriText*/) {}

/**
 * The lookup tables of one model. The maps key on views of the names held in segmentNames and
 * itemNames, so a lookup by a piece of a path needs no string of its own. Those names never move:
 * segmentNames is complete before the views are taken, and itemNames is not changed once built.
 */
struct ResourceModelZINTranslator::Tables {
    Tables() = default;
    explicit Tables(const ResourceModel& model) {
        std::size_t size = 0;
        for (const ResourceModel::Segment& segment : model.segments()) {
            size = std::max<std::size_t>(size, std::size_t{segment.id} + 1);
        }
        segmentNames.resize(size);
        shortNames.resize(size);
        for (const ResourceModel::Segment& segment : model.segments()) {
            segmentNames[segment.id] = segment.name;
            ShortName& copy = shortNames[segment.id];
            if (segment.name.size() <= sizeof copy.text) {
                std::memcpy(copy.text, segment.name.data(), segment.name.size());
                copy.length = static_cast<std::uint8_t>(segment.name.size());
            }
        }
        segmentIds.reserve(model.segments().size());
        for (const ResourceModel::Segment& segment : model.segments()) {
            segmentIds.emplace(segmentNames[segment.id], segment.id);
        }
        std::vector<ItemNameTable::Entry> items;
        items.reserve(model.items().size());
        for (const ResourceModel::Item& item : model.items()) {
            items.emplace_back(item.id, item.name);
        }
        itemNames = ItemNameTable(std::move(items));
        itemIds.reserve(itemNames.entries().size());
        for (const ItemNameTable::Entry& item : itemNames.entries()) {
            itemIds.emplace(item.second, item.first);
        }
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;

    /** By segment id; an empty name marks an id the model lacks (model names are never empty). */
    std::vector<std::string> segmentNames;
    /** The same names by segment id, in slots (see ShortName). */
    std::vector<ShortName> shortNames;
    std::unordered_map<std::string_view, std::uint16_t> segmentIds;
    ItemNameTable itemNames;
    std::unordered_map<std::string_view, std::uint32_t> itemIds;
};

ResourceModelZINTranslator::ResourceModelZINTranslator() : mTables(std::make_unique<Tables>()) {}

ResourceModelZINTranslator::~ResourceModelZINTranslator() = default;

ResourceModelZINTranslator* ResourceModelZINTranslator::Instance(bool create) {
    // Leaked on purpose: clients may translate while the process runs its exit handlers.
    static ResourceModelZINTranslator* const instance = new ResourceModelZINTranslator();
    if (!gLoaded.load(std::memory_order_acquire)) {
        if (!create) {
            return nullptr;
        }
        gLoaded.store(true, std::memory_order_release);
    }
    return instance;
}

void ResourceModelZINTranslator::load(const ResourceModel& model) {
    auto tables = std::make_unique<Tables>(model);
    Instance(true)->mTables = std::move(tables);
}

void ResourceModelZINTranslator::unload() {
    Instance(true)->mTables = std::make_unique<Tables>();
    gLoaded.store(false, std::memory_order_release);
}

void ResourceModelZINTranslator::setProbe(TranslatorProbe* probe) {
    gProbe.store(probe, std::memory_order_release);
}

std::string ResourceModelZINTranslator::Id2Mri(std::vector<unsigned short>& ids) const {
    if (TranslatorProbe* const seen = probe()) {
        seen->onId2Mri(ids);
    }
    char shortText[SHORT_PATH_ROOM];
    std::size_t shortLength = 0;
    if (shortPath(mTables->shortNames, ids, shortText, shortLength)) {
        return std::string(shortText, shortLength);
    }
    const std::vector<std::string>& known = mTables->segmentNames;
    const auto isKnown = [&known](unsigned short id) {
        return id < known.size() && !known[id].empty();
    };
    // A path is built on every notification: when every id is known (the usual case), it is made
    // at its exact length, filled with separators, and the names are copied in between them.
    std::size_t length = ids.empty() ? 0 : ids.size() - 1;
    bool allKnown = true;
    for (const unsigned short id : ids) {
        if (isKnown(id)) {
            length += known[id].size();
        } else {
            allKnown = false;
            length += names::UNKNOWN_LENGTH_MAX;
        }
    }
    if (allKnown) {
        std::string path(length, '/');
        char* out = path.data();
        for (const unsigned short id : ids) {
            const std::string& name = known[id];
            std::memcpy(out, name.data(), name.size());
            out += name.size() + 1;
        }
        return path;
    }
    std::string path;
    path.reserve(length);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) {
            path += '/';
        }
        const unsigned short id = ids[i];
        if (isKnown(id)) {
            path += known[id];
        } else {
            path += names::ofUnknown(id);
        }
    }
    return path;
}

std::string ResourceModelZINTranslator::Id2EiItemName(long itemId) const {
    if (TranslatorProbe* const seen = probe()) {
        seen->onId2EiItemName(itemId);
    }
    // long is 32 bits on the controller and 64 here; both keep the id in its low 32 bits.
    const auto id = static_cast<std::uint32_t>(itemId);
    const std::string* const name = mTables->itemNames.find(id);
    return name != nullptr ? *name : names::ofUnknown(id);
}

long ResourceModelZINTranslator::EiItemName2Id(const std::string& name, bool strict) const {
    if (TranslatorProbe* const seen = probe()) {
        seen->onEiItemName2Id(name, strict);
    }
    const auto found = mTables->itemIds.find(name);
    if (found != mTables->itemIds.end()) {
        return static_cast<long>(found->second);
    }
    std::uint64_t id = 0;
    if (names::parseUnknown(name, MAX_ITEM_ID, id)) {
        return static_cast<long>(id);
    }
    if (strict) {
        valk::lang::Assertion::fatal(
            "RM", __FILE__,
            "com_valk::si::modular_protocol::ResourceModelZINTranslator::EiItemName2Id", __LINE__,
            ("unknown item name '" + name + "'").c_str());
    }
    return 0;
}

std::vector<unsigned short> ResourceModelZINTranslator::Mri2Id(const std::string& mriText) const {
    if (TranslatorProbe* const seen = probe()) {
        seen->onMri2Id(mriText);
    }
    std::vector<unsigned short> ids;
    if (mriText.empty()) {
        return ids;
    }
    const std::string_view text(mriText);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment = text.substr(start, slash - start);
        unsigned short id = 0;
        const auto found = mTables->segmentIds.find(segment);
        if (found != mTables->segmentIds.end()) {
            id = found->second;
        } else {
            std::uint64_t parsed = 0;
            if (names::parseUnknown(segment, MAX_SEGMENT_ID, parsed)) {
                id = static_cast<unsigned short>(parsed);
            }
        }
        ids.push_back(id);
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return ids;
}

}  // namespace com_valk::si::modular_protocol
