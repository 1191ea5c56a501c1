// Lines on standard error for a user finding out why a device will not do
// what it should; only when FIFO_DRIVER_DIAGNOSTICS is set.
#ifndef FIFO_LIBFTDI_DIAGNOSTICS_H
#define FIFO_LIBFTDI_DIAGNOSTICS_H

namespace fifo_libftdi {

bool DiagnosticsEnabled();
void Diagnose(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fifo_libftdi

#endif
