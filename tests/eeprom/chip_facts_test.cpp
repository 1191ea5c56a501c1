// The chip table against what others know of the chips: the driver API's
// type numbers, and the ids and release numbers libftdi programs; and the
// rules the lookups over it take for granted.
#include <ftdi.h>
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "chip_facts.h"
#include "eeprom_codec.h"
#include "ftd2xx_api.h"

namespace {

using eeprom_codec::ChipFacts;
using eeprom_codec::kChips;

// libftdi's defaults for a chip type: the ids and release number it
// programs a new EEPROM with.
struct LibftdiDefaults {
    int vendorId = -1;
    int productId = -1;
    int release = -1;
};

LibftdiDefaults DefaultsOf(ftdi_chip_type type)
{
    ftdi_context *context = ftdi_new();
    context->type = type;
    // libftdi takes defaults only for an open context; it never uses the
    // handle on this path.
    context->usb_dev = reinterpret_cast<libusb_device_handle *>(context);
    LibftdiDefaults defaults;
    EXPECT_EQ(ftdi_eeprom_initdefaults(context, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ftdi_get_eeprom_value(context, VENDOR_ID, &defaults.vendorId), 0);
    EXPECT_EQ(ftdi_get_eeprom_value(context, PRODUCT_ID, &defaults.productId), 0);
    EXPECT_EQ(ftdi_get_eeprom_value(context, RELEASE_NUMBER, &defaults.release), 0);
    context->usb_dev = nullptr;
    ftdi_free(context);
    return defaults;
}

struct Known {
    uint32_t deviceType;
    const char *name;
    int libftdiType; // -1: a chip libftdi does not know
};

const Known kKnown[] = {
    {FT_DEVICE_BM, "FT232BM", TYPE_BM},       {FT_DEVICE_AM, "FT8U232AM", TYPE_AM},
    {FT_DEVICE_100AX, "FT8U100AX", -1},       {FT_DEVICE_2232C, "FT2232C", TYPE_2232C},
    {FT_DEVICE_232R, "FT232R", TYPE_R},       {FT_DEVICE_2232H, "FT2232H", TYPE_2232H},
    {FT_DEVICE_4232H, "FT4232H", TYPE_4232H}, {FT_DEVICE_232H, "FT232H", TYPE_232H},
    {FT_DEVICE_X_SERIES, "FT-X", TYPE_230X},
};

TEST(ChipFactsTest, EachChipAsTheDriverApiAndLibftdiKnowIt)
{
    EXPECT_EQ(eeprom_codec::ChipOfType(FT_DEVICE_UNKNOWN), nullptr);
    EXPECT_EQ(std::size(kChips), std::size(kKnown)) << "a chip the checks below do not hold";
    for (const Known &known : kKnown) {
        SCOPED_TRACE(known.name);
        const ChipFacts *chip = eeprom_codec::ChipOfType(known.deviceType);
        ASSERT_NE(chip, nullptr);
        EXPECT_STREQ(chip->name, known.name);
        if (known.libftdiType < 0) {
            EXPECT_EQ(chip->release, 0);
            EXPECT_EQ(chip->productId, 0);
            continue;
        }
        const LibftdiDefaults defaults = DefaultsOf(static_cast<ftdi_chip_type>(known.libftdiType));
        EXPECT_EQ(defaults.vendorId, eeprom_codec::kFtdiVendorId);
        EXPECT_EQ(chip->productId, defaults.productId);
        EXPECT_EQ(chip->release, defaults.release);
        // The adapter names a listed chip by its release number.
        const ChipFacts *byRelease = eeprom_codec::ChipOfRelease(chip->release | 0x00FF);
        ASSERT_NE(byRelease, nullptr);
        EXPECT_EQ(byRelease->deviceType, known.deviceType);
    }
}

// Each lookup takes the first row that answers; the answer must not hang on
// which row that is.
TEST(ChipFactsTest, RowsThatShareAKeyAgree)
{
    std::set<uint32_t> types;
    std::set<int> releases;
    for (const ChipFacts &chip : kChips) {
        SCOPED_TRACE(chip.name);
        EXPECT_TRUE(types.insert(chip.deviceType).second) << "type told twice";
        EXPECT_TRUE(chip.release == 0 || releases.insert(chip.release >> 8).second)
            << "release told twice";
        EXPECT_EQ(chip.release & 0x00FF, 0);
        // A product id shared between chips must mean the same channels,
        // since the adapter finds a chip's channels by its product id.
        if (chip.productId != 0) {
            EXPECT_EQ(eeprom_codec::ChannelsOfProduct(chip.productId), chip.channels);
        }
    }
}

TEST(ChipFactsTest, EachCodecChipHasOneRowThatItsImagesName)
{
    for (const eeprom_codec::Chip chip :
         {eeprom_codec::Chip::Ft232h, eeprom_codec::Chip::Ft2232h}) {
        const ChipFacts &facts = eeprom_codec::FactsOf(chip);
        SCOPED_TRACE(facts.name);
        ASSERT_NE(facts.image, nullptr);
        EXPECT_EQ(facts.image->chip, chip);
        int rows = 0;
        for (const ChipFacts &row : kChips) {
            rows += row.image != nullptr && row.image->chip == chip ? 1 : 0;
        }
        EXPECT_EQ(rows, 1);
        // fifo-setup streams at high speed from every chip the codec sets up.
        EXPECT_TRUE(facts.highSpeed);

        // An image names its chip by its release number, and by the product
        // id where the release number is another's.
        const eeprom_codec::Image image = eeprom_codec::DefaultImage(
            chip, eeprom_codec::FtdiBoard(chip, "S1", eeprom_codec::ChannelType::Fifo245));
        eeprom_codec::Fields fields;
        ASSERT_EQ(eeprom_codec::Decode(chip, image, &fields), "");
        EXPECT_EQ(fields.channels.size(), static_cast<size_t>(facts.channels));
        EXPECT_EQ(fields.productId, facts.productId);
        EXPECT_EQ(fields.release, facts.release);
        for (const uint16_t release : {facts.release, uint16_t{0x0600}}) {
            eeprom_codec::Image told = image;
            told[3] = release;
            eeprom_codec::Chip named = chip == eeprom_codec::Chip::Ft232h
                                           ? eeprom_codec::Chip::Ft2232h
                                           : eeprom_codec::Chip::Ft232h;
            ASSERT_TRUE(eeprom_codec::ChipOfImage(told, &named)) << release;
            EXPECT_EQ(named, chip) << release;
        }
    }
}

// The settings that name a part or a chip take the text as the messages
// write it and nothing near it.
TEST(ChipFactsTest, SettingsNameAPartOrAChipAsWritten)
{
    const struct {
        const char *text;
        size_t words;
    } sizes[] = {{"64", 64}, {"128", 128}, {"256", 256}, {"064", 0}, {"32", 0},  {"512", 0},
                 {"", 0},    {"1280", 0},  {"+64", 0},   {" 64", 0}, {"64 ", 0}, {"6x4", 0}};
    for (const auto &c : sizes) {
        EXPECT_EQ(eeprom_codec::PartWordsOf(c.text), c.words) << "'" << c.text << "'";
    }
    // Every image the codec lays fits a part of its own size.
    EXPECT_TRUE(eeprom_codec::IsPartSize(eeprom_codec::kSmallImageWords));
    EXPECT_TRUE(eeprom_codec::IsPartSize(eeprom_codec::kImageWords));

    const struct {
        const char *text;
        bool named;
        eeprom_codec::Chip chip;
    } chips[] = {{"ft232h", true, eeprom_codec::Chip::Ft232h},
                 {"ft2232h", true, eeprom_codec::Chip::Ft2232h},
                 {"FT232H", false, {}},
                 {"ft232", false, {}},
                 {"ft232hx", false, {}},
                 {"", false, {}},
                 // In the table, but no chip whose EEPROM the codec reads.
                 {"ft4232h", false, {}},
                 {"ft2232c", false, {}}};
    for (const auto &c : chips) {
        // Another chip than the one named to begin with, so that the answer
        // shows; text that names none leaves it.
        const eeprom_codec::Chip before = c.chip == eeprom_codec::Chip::Ft232h
                                              ? eeprom_codec::Chip::Ft2232h
                                              : eeprom_codec::Chip::Ft232h;
        eeprom_codec::Chip chip = before;
        EXPECT_EQ(eeprom_codec::ChipNamed(c.text, &chip), c.named) << "'" << c.text << "'";
        EXPECT_EQ(chip, c.named ? c.chip : before) << "'" << c.text << "'";
    }
}

} // namespace
