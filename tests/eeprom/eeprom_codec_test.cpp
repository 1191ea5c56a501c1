// The EEPROM codec against libftdi's own encoder and decoder, both ways.
#include <gtest/gtest.h>

#include "eeprom_codec.h"
#include "libftdi_eeprom.h"

namespace {

using eeprom_codec::ChannelType;
using eeprom_codec::Chip;
using eeprom_codec::Driver;
using eeprom_codec::Fields;
using eeprom_codec::Image;

// The EEPROM part codes handed to LibftdiEeprom. A 93C46 holds 64 words and a 93C56 holds 128, and
// the tests expect images of those sizes.
const int k93c46 = 0x46;
const int k93c56 = 0x56;

// Translates a codec channel type to libftdi's constant, so that both sides can be set and
// compared. CHANNEL_IS_FT1284 is libftdi's own spelling for the FT1248 type.
int LibftdiType(ChannelType type)
{
    switch (type) {
    case ChannelType::Uart:
        return CHANNEL_IS_UART;
    case ChannelType::Fifo245:
        return CHANNEL_IS_FIFO;
    case ChannelType::CpuFifo:
        return CHANNEL_IS_CPU;
    case ChannelType::Opto:
        return CHANNEL_IS_OPTO;
    case ChannelType::Ft1248:
        return CHANNEL_IS_FT1284;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new channel type is not mapped.
    return -1;
}

// Returns the indexes of the words that differ, which makes a failed comparison name the words. It
// stops at the end of the shorter image, so two images of different length can give an empty list;
// compare the sizes separately where they matter.
std::vector<size_t> Differing(const Image &a, const Image &b)
{
    std::vector<size_t> words;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            words.push_back(i);
        }
    }
    return words;
}

// One board's settings, given to one side and read back from the other.
struct Board {
    const char *name;
    Chip chip;
    int eepromType;
    uint16_t vendorId;
    uint16_t productId;
    const char *manufacturer;
    const char *product;
    const char *serial;
    bool selfPowered;
    bool remoteWakeup;
    // Has to be even and at most 500: USB descriptors count current in units of 2 mA, and Encode
    // refuses 99 and 502.
    int maxPowerMa;
    ChannelType typeA;
    Driver driverA;
    // Channel B counts only for the FT2232H. The FT232H rows fill it with Uart and D2xx as
    // placeholders, and FieldsOf leaves it out for them.
    ChannelType typeB;
    Driver driverB;
};

// Between them the rows use each channel type, both drivers, both power sources and both EEPROM
// sizes on either chip. The names become test names, so each must be unique and hold only letters,
// digits and underscores.
const Board kBoards[] = {
    {"ft232h_fifo_d2xx", Chip::Ft232h, k93c56, 0x0403, 0x6014, "FTDI", "FT232H", "FTWMPJZD", false,
     false, 100, ChannelType::Fifo245, Driver::D2xx, ChannelType::Uart, Driver::D2xx},
    {"ft232h_uart_vcp_self_powered", Chip::Ft232h, k93c56, 0x0403, 0x6014, "Acme", "Board", "A1",
     true, true, 0, ChannelType::Uart, Driver::Vcp, ChannelType::Uart, Driver::D2xx},
    {"ft232h_cpu_fifo", Chip::Ft232h, k93c56, 0x1234, 0x5678, "BoardMaker", "Capture board",
     "0123456789ABCDEF", false, true, 500, ChannelType::CpuFifo, Driver::D2xx, ChannelType::Uart,
     Driver::D2xx},
    {"ft232h_ft1248_small_eeprom", Chip::Ft232h, k93c46, 0x0403, 0x6014, "FTDI", "FT232H", "S",
     false, false, 90, ChannelType::Ft1248, Driver::Vcp, ChannelType::Uart, Driver::D2xx},
    {"ft232h_opto", Chip::Ft232h, k93c56, 0x0403, 0x6014, "FTDI", "FT232H", "OPTO1", false, false,
     2, ChannelType::Opto, Driver::D2xx, ChannelType::Uart, Driver::D2xx},
    {"ft2232h_fifo_and_uart", Chip::Ft2232h, k93c56, 0x0403, 0x6010, "FTDI", "Dual RS232-HS",
     "FT2ABCD", false, false, 100, ChannelType::Fifo245, Driver::D2xx, ChannelType::Uart,
     Driver::Vcp},
    {"ft2232h_uart_and_cpu", Chip::Ft2232h, k93c56, 0x0403, 0x6010, "FTDI", "Dual RS232-HS", "X9",
     true, false, 250, ChannelType::Uart, Driver::Vcp, ChannelType::CpuFifo, Driver::D2xx},
    {"ft2232h_opto_small_eeprom", Chip::Ft2232h, k93c46, 0x0403, 0x6010, "F", "P", "S", false, true,
     100, ChannelType::Opto, Driver::D2xx, ChannelType::Fifo245, Driver::Vcp},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Board.
// Without it a failing test would print the row as raw bytes.
void PrintTo(const Board &board, std::ostream *out) { *out << board.name; }

// The expected side of the comparisons: the row as the codec's Fields, used both to check Decode
// and to feed Encode.
Fields FieldsOf(const Board &board)
{
    Fields fields;
    fields.vendorId = board.vendorId;
    fields.productId = board.productId;
    // The release number identifies the chip, so it follows from the row's chip and is not a
    // column of its own.
    fields.release = board.chip == Chip::Ft232h ? 0x0900 : 0x0700;
    fields.manufacturer = board.manufacturer;
    fields.product = board.product;
    fields.serial = board.serial;
    fields.selfPowered = board.selfPowered;
    fields.remoteWakeup = board.remoteWakeup;
    fields.maxPowerMa = board.maxPowerMa;
    fields.channels.push_back({board.typeA, board.driverA});
    // The number of channels must match the chip, since Encode refuses an FT2232H with only one.
    if (board.chip == Chip::Ft2232h) {
        fields.channels.push_back({board.typeB, board.driverB});
    }
    return fields;
}

// Builds the same board with libftdi alone, so the codec has no part in the image it is then asked
// to decode. Settings not named here stay as LibftdiEeprom starts them.
Image LibftdiImageOf(const Board &board)
{
    LibftdiEeprom libftdi(board.chip, board.eepromType);
    libftdi.Set(VENDOR_ID, board.vendorId);
    libftdi.Set(PRODUCT_ID, board.productId);
    libftdi.Set(SELF_POWERED, board.selfPowered);
    libftdi.Set(REMOTE_WAKEUP, board.remoteWakeup);
    libftdi.Set(MAX_POWER, board.maxPowerMa);
    libftdi.Set(CHANNEL_A_TYPE, LibftdiType(board.typeA));
    // libftdi keeps the driver as a flag: DRIVER_VCP when set, 0 for D2XX.
    libftdi.Set(CHANNEL_A_DRIVER, board.driverA == Driver::Vcp ? DRIVER_VCP : 0);
    libftdi.Set(CHANNEL_B_TYPE, LibftdiType(board.typeB));
    libftdi.Set(CHANNEL_B_DRIVER, board.driverB == Driver::Vcp ? DRIVER_VCP : 0);
    return libftdi.Build(board.manufacturer, board.product, board.serial);
}

class BoardTest : public testing::TestWithParam<Board> {};

TEST_P(BoardTest, DecodesWhatLibftdiEncodes)
{
    const Board &board = GetParam();
    const Image image = LibftdiImageOf(board);
    ASSERT_EQ(image.size(), board.eepromType == k93c46 ? 64u : 128u);
    EXPECT_TRUE(eeprom_codec::ChecksumHolds(image));
    EXPECT_FALSE(eeprom_codec::IsBlank(image));

    Fields fields;
    // Decode returns the reason for a refusal as text, and an empty string means success. The
    // ASSERT stops the test here, since the fields mean nothing after a refusal.
    ASSERT_EQ(eeprom_codec::Decode(board.chip, image, &fields), "");
    const Fields expected = FieldsOf(board);
    EXPECT_EQ(fields.vendorId, expected.vendorId);
    EXPECT_EQ(fields.productId, expected.productId);
    EXPECT_EQ(fields.release, expected.release);
    EXPECT_EQ(fields.manufacturer, expected.manufacturer);
    EXPECT_EQ(fields.product, expected.product);
    EXPECT_EQ(fields.serial, expected.serial);
    EXPECT_EQ(fields.selfPowered, expected.selfPowered);
    EXPECT_EQ(fields.remoteWakeup, expected.remoteWakeup);
    EXPECT_EQ(fields.maxPowerMa, expected.maxPowerMa);
    // An ASSERT, because the loop below indexes both lists by the same number.
    ASSERT_EQ(fields.channels.size(), expected.channels.size());
    for (size_t i = 0; i < fields.channels.size(); ++i) {
        EXPECT_EQ(fields.channels[i].type, expected.channels[i].type) << "channel " << i;
        EXPECT_EQ(fields.channels[i].driver, expected.channels[i].driver) << "channel " << i;
    }
}

TEST_P(BoardTest, LibftdiDecodesWhatTheCodecEncodes)
{
    const Board &board = GetParam();
    // Every field moved away from a default image of the other channel type.
    eeprom_codec::NewBoard wanted;
    wanted.productId = 0x6001;
    wanted.manufacturer = "Someone else";
    wanted.product = "Another";
    wanted.serial = "OLD";
    // Starts from another type than the row's, so Encode has to clear the old type as well as set
    // the new one. A Uart row starts as Fifo245, and any other row starts as Uart.
    wanted.channelA = board.typeA == ChannelType::Uart ? ChannelType::Fifo245 : ChannelType::Uart;
    Image image = eeprom_codec::DefaultImage(board.chip, wanted);
    // For the small part the default image is replaced by 64 zero words. Encode takes the size
    // from the image it is given, so these rows also show that it can fill an image holding
    // nothing beforehand.
    if (board.eepromType == k93c46) {
        image.assign(eeprom_codec::kSmallImageWords, 0);
    }
    ASSERT_EQ(eeprom_codec::Encode(board.chip, FieldsOf(board), &image), "");

    LibftdiEeprom libftdi(board.chip, board.eepromType);
    // Decoded by libftdi alone; the checks after this read its values and not the codec's, so an
    // error made alike in Encode and Decode would still show.
    ASSERT_EQ(libftdi.Decode(image), 0);
    EXPECT_EQ(libftdi.Get(VENDOR_ID), board.vendorId);
    EXPECT_EQ(libftdi.Get(PRODUCT_ID), board.productId);
    EXPECT_EQ(libftdi.Strings(),
              (std::vector<std::string>{board.manufacturer, board.product, board.serial}));
    EXPECT_EQ(libftdi.Get(SELF_POWERED), board.selfPowered);
    EXPECT_EQ(libftdi.Get(REMOTE_WAKEUP), board.remoteWakeup);
    EXPECT_EQ(libftdi.Get(MAX_POWER), board.maxPowerMa);
    EXPECT_EQ(libftdi.Get(CHANNEL_A_TYPE), LibftdiType(board.typeA));
    // Compared as zero or not zero, because libftdi returns the flag's bit value and not 1.
    EXPECT_EQ(libftdi.Get(CHANNEL_A_DRIVER) != 0, board.driverA == Driver::Vcp);
    if (board.chip == Chip::Ft2232h) {
        EXPECT_EQ(libftdi.Get(CHANNEL_B_TYPE), LibftdiType(board.typeB));
        EXPECT_EQ(libftdi.Get(CHANNEL_B_DRIVER) != 0, board.driverB == Driver::Vcp);
    }
}

// Decoding and encoding the same fields again changes no word: a tool that
// rewrites one field leaves the rest of a board's image as it found it.
TEST_P(BoardTest, UnchangedFieldsKeepTheImageWordForWord)
{
    const Board &board = GetParam();
    LibftdiEeprom libftdi(board.chip, board.eepromType);
    // Settings the codec does not carry, which it must keep.
    libftdi.Set(SUSPEND_PULL_DOWNS, 1);
    libftdi.Set(IS_NOT_PNP, 1);
    libftdi.Set(CHANNEL_A_TYPE, LibftdiType(board.typeA));
    const Image original = libftdi.Build(board.manufacturer, board.product, board.serial);

    Fields fields;
    ASSERT_EQ(eeprom_codec::Decode(board.chip, original, &fields), "");
    // Encode changes the image in place, so it works on a copy and the original stays for the
    // comparison.
    Image image = original;
    ASSERT_EQ(eeprom_codec::Encode(board.chip, fields, &image), "");
    EXPECT_EQ(image, original);

    // Picks a type that differs from the row's, so that exactly one field changes: Fifo245 becomes
    // Uart, and any other type becomes Fifo245.
    fields.channels[0].type =
        board.typeA == ChannelType::Fifo245 ? ChannelType::Uart : ChannelType::Fifo245;
    ASSERT_EQ(eeprom_codec::Encode(board.chip, fields, &image), "");
    // Word 0 holds the channel types and the last word the checksum, which must follow any change.
    // For a 128-word image the list is 0 and 127, for a 64-word one 0 and 63.
    EXPECT_EQ(Differing(original, image), (std::vector<size_t>{0, original.size() - 1}));
    EXPECT_TRUE(eeprom_codec::ChecksumHolds(image));
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardTest, testing::ValuesIn(kBoards),
                         [](const testing::TestParamInfo<Board> &board) {
                             return board.param.name;
                         });

// The default image is the one libftdi builds from its own defaults, word for
// word, for both chips, the channel types the emulated chip is given and a
// 93C56 or a 93C46.
TEST(DefaultImageTest, IsLibftdisDefaultImage)
{
    struct Case {
        Chip chip;
        uint16_t productId;
        const char *product;
        ChannelType channelA;
    };
    const Case cases[] = {{Chip::Ft232h, 0x6014, "FT232H", ChannelType::Fifo245},
                          {Chip::Ft232h, 0x6014, "FT232H", ChannelType::Uart},
                          {Chip::Ft2232h, 0x6010, "Dual RS232-HS", ChannelType::Fifo245},
                          {Chip::Ft2232h, 0x6010, "Dual RS232-HS", ChannelType::Uart}};
    for (const Case &c : cases) {
        for (const int eepromType : {k93c56, k93c46}) {
            // Built afresh for each pair of chip and part, so no setting carries over from the
            // round before.
            LibftdiEeprom libftdi(c.chip, eepromType);
            libftdi.Set(PRODUCT_ID, c.productId);
            libftdi.Set(CHANNEL_A_TYPE, LibftdiType(c.channelA));
            const Image expected = libftdi.Build("FTDI", c.product, "FT123456");

            eeprom_codec::NewBoard wanted;
            wanted.productId = c.productId;
            wanted.manufacturer = "FTDI";
            wanted.product = c.product;
            wanted.serial = "FT123456";
            wanted.channelA = c.channelA;
            const Image image = eeprom_codec::DefaultImage(
                c.chip, wanted,
                eepromType == k93c46 ? eeprom_codec::kSmallImageWords : eeprom_codec::kImageWords);
            // Compared with an empty list instead of comparing the images, so a failure prints the
            // indexes of the wrong words. The hex output turns the part code 0x56 into the 56 of
            // 93C56.
            EXPECT_EQ(Differing(image, expected), std::vector<size_t>())
                << eeprom_codec::ChipName(c.chip) << " " << c.product << " 93C" << std::hex
                << eepromType;
            // Needed beside the check above, because Differing ignores words past the shorter
            // image.
            EXPECT_EQ(image.size(), expected.size());
        }
    }
    // No EEPROM holds an image of any other size.
    EXPECT_TRUE(eeprom_codec::DefaultImage(Chip::Ft232h, eeprom_codec::NewBoard(), 256).empty());
}

TEST(DefaultImageTest, StringsThatDoNotFitGiveNoImage)
{
    eeprom_codec::NewBoard wanted;
    // A USB string descriptor takes 2 bytes and 2 more per character, so each 40-character string
    // needs 82 bytes and the three together 82 + 82 + 4 = 168. They share the 256 bytes of the
    // image with the header, and too little room is left. The result is an empty image, not one
    // with shortened strings.
    wanted.manufacturer = std::string(40, 'M');
    wanted.product = std::string(40, 'P');
    wanted.serial = "S";
    EXPECT_TRUE(eeprom_codec::DefaultImage(Chip::Ft232h, wanted).empty());
}

TEST(ChecksumTest, BlankAndDamagedImages)
{
    eeprom_codec::NewBoard wanted;
    wanted.productId = 0x6014;
    wanted.serial = "S";
    const Image good = eeprom_codec::DefaultImage(Chip::Ft232h, wanted);
    ASSERT_TRUE(eeprom_codec::ChecksumHolds(good));
    // Any one bit wrong anywhere, the checksum word included, is caught.
    for (size_t word = 0; word < good.size(); ++word) {
        // Steps through bits 0, 5, 10 and 15, a sample of four from each word that keeps the loop
        // short.
        for (int bit = 0; bit < 16; bit += 5) {
            Image damaged = good;
            // The shift binds tighter than the exclusive or, so this flips the single bit numbered
            // bit. The cast brings the promoted result back to 16 bits.
            damaged[word] = static_cast<uint16_t>(damaged[word] ^ 1u << bit);
            EXPECT_FALSE(eeprom_codec::ChecksumHolds(damaged)) << word << "/" << bit;
        }
    }
    // An erased EEPROM reads as all ones. Such an image counts as blank and its checksum does not
    // hold, so a caller has to ask IsBlank to tell it from a damaged one.
    const Image blank(eeprom_codec::kImageWords, 0xFFFF);
    EXPECT_TRUE(eeprom_codec::IsBlank(blank));
    EXPECT_FALSE(eeprom_codec::ChecksumHolds(blank));
    EXPECT_FALSE(eeprom_codec::IsBlank(good));
    Image almostBlank = blank;
    // One cleared bit in one word is enough to make the image no longer blank.
    almostBlank[5] = 0xFFFE;
    EXPECT_FALSE(eeprom_codec::IsBlank(almostBlank));
    // 100 words is neither of the two part sizes, and the checksum is reported as not holding.
    EXPECT_FALSE(eeprom_codec::ChecksumHolds(Image(100, 0)));
}

TEST(DecodeTest, RefusesImagesItCannotRead)
{
    eeprom_codec::NewBoard wanted;
    wanted.productId = 0x6010;
    wanted.manufacturer = "FTDI";
    wanted.product = "Dual RS232-HS";
    wanted.serial = "S1";
    const Image good = eeprom_codec::DefaultImage(Chip::Ft2232h, wanted);
    struct Case {
        const char *name;
        size_t word;
        uint16_t value;
        // A part of the message Decode must return, so that a case fails when the image is refused
        // for another reason than the one it sets up.
        const char *why;
    };
    // Each case overwrites one word of a good image. Word 0 has channel A's type in its low byte
    // and channel B's in its high byte, so 0x0003 and 0x0500 each set two type bits. Words 7 to 9
    // point to the strings, with the length in the high byte and the byte offset in the low one:
    // 0x0AFE asks for 10 bytes from 254, ending at 264 in an image of 256, while 0x05A4 has the
    // odd length 5. The character 0x0146 has a high byte that is not zero.
    const Case cases[] = {
        {"channel A two types", 0x00, 0x0003, "channel A has a type"},
        {"channel B two types", 0x00, 0x0500, "channel B has a type"},
        {"pointer past the end", 0x07, 0x0AFE, "names no place"},
        {"pointer over the header", 0x08, 0x0A02, "names no place"},
        {"odd length", 0x09, 0x05A4, "names no place"},
        {"no descriptor there", 0x07, 0x0AC0, "no string descriptor"},
        {"wide character", 0x4E, 0x0146, "outside 8-bit text"},
    };
    for (const Case &c : cases) {
        Image image = good;
        image[c.word] = c.value;
        Fields fields;
        // The checksum word is left as it was, so the reason searched for must be reported
        // although the checksum no longer matches.
        EXPECT_NE(eeprom_codec::Decode(Chip::Ft2232h, image, &fields).find(c.why),
                  std::string::npos)
            << c.name << ": " << eeprom_codec::Decode(Chip::Ft2232h, image, &fields);
    }
    Fields fields;
    EXPECT_EQ(eeprom_codec::Decode(Chip::Ft2232h, good, &fields), "");
    // A blank image and one of an impossible size are refused too; here any reason will do.
    EXPECT_NE(eeprom_codec::Decode(Chip::Ft2232h, Image(128, 0xFFFF), &fields), "");
    EXPECT_NE(eeprom_codec::Decode(Chip::Ft2232h, Image(100, 0), &fields), "");
}

TEST(EncodeTest, RefusesFieldsTheChipCannotHold)
{
    eeprom_codec::NewBoard wanted;
    wanted.productId = 0x6010;
    wanted.serial = "S1";
    const Image good = eeprom_codec::DefaultImage(Chip::Ft2232h, wanted);
    Fields base;
    // Starts from fields Decode has just accepted, so the one change a case makes is the only
    // cause for Encode to refuse.
    ASSERT_EQ(eeprom_codec::Decode(Chip::Ft2232h, good, &base), "");

    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*change)(Fields *);
    };
    // The values sit close to the rules they break: 502 is even, so only the limit refuses it, and
    // 99 is under the limit, so only its oddness does. The string with a NUL is given its length
    // of 3, because without it the constructor would stop after the A.
    const Case cases[] = {
        {"FT1248 on an FT2232H", [](Fields *f) { f->channels[1].type = ChannelType::Ft1248; }},
        {"one channel", [](Fields *f) { f->channels.pop_back(); }},
        {"over 500 mA", [](Fields *f) { f->maxPowerMa = 502; }},
        {"odd mA", [](Fields *f) { f->maxPowerMa = 99; }},
        {"strings too long", [](Fields *f) { f->product = std::string(120, 'P'); }},
        {"NUL in a string", [](Fields *f) { f->serial = std::string("A\0B", 3); }},
        // Each UTF-8 byte would become a character of its own.
        {"UTF-8 in the serial", [](Fields *f) { f->serial = "\xc3\x9cn\xc3\xaf\xe2\x82\xac"; }},
        {"Latin-1 in the product", [](Fields *f) { f->product = "Caf\xe9"; }},
        {"a control character", [](Fields *f) { f->manufacturer = "A\tB"; }},
    };
    for (const Case &c : cases) {
        Fields fields = base;
        c.change(&fields);
        Image image = good;
        EXPECT_NE(eeprom_codec::Encode(Chip::Ft2232h, fields, &image), "") << c.name;
        // A refusal must leave the image untouched, so a caller that gets an error still holds the
        // image it passed in and not a half-written one.
        EXPECT_EQ(image, good) << c.name;
    }
}

} // namespace
