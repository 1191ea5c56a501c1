/*
 * Reads the EEPROM word by word through libftdi, cuts a mirrored image to its real size and prints
 * the codec's reason, if it gives one.
 */
#include "eeprom_diagnostics.h"

#include <algorithm>

#include "diagnostics.h"
#include "eeprom_codec.h"

namespace fifo_libftdi {

void DiagnoseEeprom(ftdi_context *context)
{
    if (!DiagnosticsEnabled() || context->index != INTERFACE_A) {
        return;
    }
    eeprom_codec::Image image(eeprom_codec::kImageWords);
    for (size_t word = 0; word < image.size(); ++word) {
        unsigned short value = 0;
        if (ftdi_read_eeprom_location(context, static_cast<int>(word), &value) < 0) {
            // One failed read ends it silently, since the words not yet read would be judged as
            // zeros.
            return;
        }
        image[word] = value;
    }
    // A 93C46 answers each word twice over the 128.
    const auto half = image.begin() + eeprom_codec::kSmallImageWords;
    // A blank image has equal halves too, which prove no mirroring, so it keeps its full size.
    if (!eeprom_codec::IsBlank(image) && std::equal(image.begin(), half, half)) {
        image.resize(eeprom_codec::kSmallImageWords);
    }
    const std::string why = eeprom_codec::WhyChannelAIsNoFifo(image);
    if (!why.empty()) {
        Diagnose("channel A will stream nothing in synchronous FIFO mode: %s. 'fifo-eeprom "
                 "--set-fifo' makes it one; then replug the board.",
                 why.c_str());
    }
}

} // namespace fifo_libftdi
