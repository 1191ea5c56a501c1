// The EEPROM image file every tool and double shares, and the built-in
// images they name: the one size rule, the word order, a kept file never
// replaced, and what each built-in image holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "case_name.h"
#include "eeprom_codec.h"
#include "eeprom_image_file.h"

namespace {

using eeprom_codec::BuiltInImage;
using eeprom_codec::Existing;
using eeprom_codec::Image;

// The path depends on the name alone, so two tests passing the same name would share one file.
// Tests remove what they create.
std::string TempPath(const std::string &name)
{
    return ::testing::TempDir() + "image_file_" + name + ".bin";
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the caller opens it again. Binary mode keeps them as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so callers compare the contents or
    // the size.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct SizeCase {
    const char *name;
    size_t bytes;
    size_t partWords; // 0: any part
    const char *why;  // empty: read, as bytes / 2 words
};
FIFO_PRINT_ROW_AS_NAME(SizeCase)

class ImageFileSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageFileSizeTest, OnlyAWholePartIsAnImage)
{
    const SizeCase &c = GetParam();
    const std::string path = TempPath(c.name);
    // Both bytes of a word are equal, so this test holds for either byte order; the order has its
    // own test below.
    WriteBytes(path, std::string(c.bytes, '\x5A'));
    Image image;
    const std::string why = eeprom_codec::ReadImageFile(path, &image, c.partWords);
    std::remove(path.c_str());
    EXPECT_EQ(why, c.why);
    if (why.empty()) {
        // Two bytes make a word: 128 bytes read as 64 words of 0x5A5A.
        EXPECT_EQ(image, Image(c.bytes / 2, 0x5A5A));
    }
}

const char kNoImage[] = "not an EEPROM image (128, 256 or 512 bytes)";

// With partWords 0 the three part sizes are accepted and others get the general message. A wanted
// part narrows that to its own size: 128 words ask for 256 bytes, so a valid 128-byte image is
// refused. A file past 512 bytes is reported as over 512, not by its length, as the 4096-byte row
// shows.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageFileSizeTest,
    ::testing::Values(
        SizeCase{"Part93c46", 128, 0, ""}, SizeCase{"Part93c56", 256, 0, ""},
        SizeCase{"Part93c66", 512, 0, ""}, SizeCase{"Empty", 0, 0, kNoImage},
        SizeCase{"HalfAWordPastAPart", 129, 0, kNoImage},
        SizeCase{"BetweenParts", 300, 0, kNoImage},
        SizeCase{"OneBytePastTheLargest", 513, 0, kNoImage},
        SizeCase{"ThePartWanted", 256, 128, ""},
        SizeCase{"AnotherPart", 128, 128, "an EEPROM image of this chip is 256 bytes, not 128"},
        SizeCase{"ShortOfThePartWanted", 3, 64, "an EEPROM image of this chip is 128 bytes, not 3"},
        SizeCase{"LongerThanAnyPart", 4096, 256,
                 "an EEPROM image of this chip is 512 bytes, not over 512"}),
    CaseName());

TEST(ImageFileTest, WordsAreLittleEndianBothWays)
{
    const std::string path = TempPath("order");
    Image image(64, 0xFFFF);
    image[0] = 0x1234;
    // Word 63 is the last of 64 and lands in bytes 126 and 127, so both ends of the file are
    // checked.
    image[63] = 0xA0B1;
    ASSERT_EQ(eeprom_codec::WriteImageFile(path, image, Existing::Replace), "");
    const std::string bytes = ReadBytes(path);
    // Stops here on a short file, since substr throws when its start lies past the end.
    ASSERT_EQ(bytes.size(), 128u);
    // The raw bytes are checked because a writer and a reader that both swapped them would still
    // agree with each other.
    EXPECT_EQ(bytes.substr(0, 2), "\x34\x12");
    EXPECT_EQ(bytes.substr(126, 2), "\xB1\xA0");
    Image read;
    EXPECT_EQ(eeprom_codec::ReadImageFile(path, &read), "");
    std::remove(path.c_str());
    EXPECT_EQ(read, image);
}

TEST(ImageFileTest, KeepRefusesAFileThatExistsAndReplaceOverwritesIt)
{
    const std::string path = TempPath("existing");
    // Four bytes are no valid image, so Keep has to refuse because the file exists, whatever it
    // holds.
    WriteBytes(path, "kept");
    const Image image(128, 0x0102);
    EXPECT_EQ(eeprom_codec::WriteImageFile(path, image, Existing::Keep), eeprom_codec::kFileKept);
    EXPECT_EQ(ReadBytes(path), "kept");
    EXPECT_EQ(eeprom_codec::WriteImageFile(path, image, Existing::Replace), "");
    Image read;
    EXPECT_EQ(eeprom_codec::ReadImageFile(path, &read), "");
    // This removal also sets up the last step, where Keep must find no file.
    std::remove(path.c_str());
    EXPECT_EQ(read, image);
    // Where none is, Keep creates it.
    EXPECT_EQ(eeprom_codec::WriteImageFile(path, image, Existing::Keep), "");
    EXPECT_EQ(ReadBytes(path).size(), 256u);
    std::remove(path.c_str());
}

TEST(ImageFileTest, AFileThatCannotBeOpenedSaysWhy)
{
    // The missing folder makes both reading and creating fail.
    const std::string path = ::testing::TempDir() + "no_such_folder/image.bin";
    Image image(64, 0);
    EXPECT_NE(eeprom_codec::ReadImageFile(path, &image), "");
    // A failed read leaves the caller's image as it was.
    EXPECT_EQ(image, Image(64, 0));
    EXPECT_NE(eeprom_codec::WriteImageFile(path, image, Existing::Replace), "");
    EXPECT_NE(eeprom_codec::WriteImageFile(path, image, Existing::Keep), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BuiltInImageTest, NamesReadBackAsTheirImageAndNoOtherNameIsOne)
{
    for (const BuiltInImage image : {BuiltInImage::Fifo, BuiltInImage::Uart, BuiltInImage::Blank}) {
        // Starts from a different image, so a lookup that returned true without storing its result
        // would fail the next check.
        BuiltInImage read = image == BuiltInImage::Fifo ? BuiltInImage::Blank : BuiltInImage::Fifo;
        EXPECT_TRUE(eeprom_codec::BuiltInImageByName(eeprom_codec::BuiltInImageName(image), &read));
        EXPECT_EQ(read, image);
    }
    // The loop would pass with any consistent set of names; these lines pin the spelling.
    EXPECT_STREQ(eeprom_codec::BuiltInImageName(BuiltInImage::Fifo), "fifo");
    EXPECT_STREQ(eeprom_codec::BuiltInImageName(BuiltInImage::Uart), "uart");
    EXPECT_STREQ(eeprom_codec::BuiltInImageName(BuiltInImage::Blank), "blank");
    // Near misses: empty, other case, trailing space, cut short, too long. A failed lookup must
    // also leave the output at Uart.
    for (const char *other : {"", "FIFO", "fifo ", "uar", "blanks", "file.bin"}) {
        BuiltInImage read = BuiltInImage::Uart;
        EXPECT_FALSE(eeprom_codec::BuiltInImageByName(other, &read)) << other;
        EXPECT_EQ(read, BuiltInImage::Uart) << other;
    }
}

struct BuiltCase {
    const char *name;
    eeprom_codec::Chip chip;
    BuiltInImage image;
    size_t partWords;
    bool fifo; // channel A
};
FIFO_PRINT_ROW_AS_NAME(BuiltCase)

class BuiltInImageContentTest : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(BuiltInImageContentTest, ProgrammedImageFillsThePartWithWordsPastItErased)
{
    const BuiltCase &c = GetParam();
    const Image image = eeprom_codec::MakeBuiltInImage(c.chip, c.image, "FT1AAAAA", c.partWords);
    // The iterator arithmetic below relies on this size.
    ASSERT_EQ(image.size(), c.partWords);
    // On a part no larger than kImageWords the tail is empty; on a 256-word part the words from
    // kImageWords on must read 0xFFFF.
    const size_t laid = std::min(c.partWords, eeprom_codec::kImageWords);
    const Image programmed(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(laid));
    EXPECT_EQ(Image(image.begin() + static_cast<std::ptrdiff_t>(laid), image.end()),
              Image(c.partWords - laid, 0xFFFF));
    ASSERT_TRUE(eeprom_codec::ChecksumHolds(programmed));
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    ASSERT_TRUE(eeprom_codec::ChipOfImage(programmed, &chip));
    EXPECT_EQ(chip, c.chip);
    eeprom_codec::Fields fields;
    // Decodes as the chip the image itself identified, which is why the checks before it stop the
    // test on failure.
    ASSERT_EQ(eeprom_codec::Decode(chip, programmed, &fields), "");
    EXPECT_EQ(fields.serial, "FT1AAAAA");
    EXPECT_EQ(fields.manufacturer, "FTDI");
    // An empty reason means channel A is a FIFO.
    EXPECT_EQ(eeprom_codec::WhyChannelAIsNoFifo(programmed).empty(), c.fifo);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BuiltInImageContentTest,
    ::testing::Values(
        BuiltCase{"FifoOn93c46", eeprom_codec::Chip::Ft232h, BuiltInImage::Fifo, 64, true},
        BuiltCase{"FifoOn93c56", eeprom_codec::Chip::Ft2232h, BuiltInImage::Fifo, 128, true},
        BuiltCase{"FifoOn93c66", eeprom_codec::Chip::Ft232h, BuiltInImage::Fifo, 256, true},
        BuiltCase{"UartOn93c56", eeprom_codec::Chip::Ft232h, BuiltInImage::Uart, 128, false},
        BuiltCase{"UartOn93c66", eeprom_codec::Chip::Ft2232h, BuiltInImage::Uart, 256, false}),
    CaseName());

TEST(BuiltInImageTest, BlankIsErasedAndASerialThatDoesNotFitGivesNone)
{
    for (const size_t words : {size_t{64}, size_t{128}, size_t{256}}) {
        // The serial is passed but must leave no trace in a blank image.
        EXPECT_EQ(eeprom_codec::MakeBuiltInImage(eeprom_codec::Chip::Ft2232h, BuiltInImage::Blank,
                                                 "FT1AAAAA", words),
                  Image(words, 0xFFFF));
    }
    // USB strings take two bytes a character, so 60 characters need 120 of the 128 bytes in 64
    // words, too many beside the other contents. The result is then an empty image, not a
    // shortened serial.
    const std::string tooLong(60, 'S');
    EXPECT_TRUE(
        eeprom_codec::MakeBuiltInImage(eeprom_codec::Chip::Ft232h, BuiltInImage::Fifo, tooLong, 64)
            .empty());
}

} // namespace
