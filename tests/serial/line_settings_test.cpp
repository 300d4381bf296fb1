#include <gtest/gtest.h>

#include <termios.h>

#include "MacSerialPort.h"

namespace {

// A terminal as a login line leaves it: cooked, echoing, translating.
termios CookedTerminal() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | INPCK | ISTRIP;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ISIG | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetspeed(&t, B9600);
  return t;
}

struct FramingCase {
  const char* name;
  tcflag_t dataBits;
  tcflag_t parity;
  tcflag_t stopBits;
  tcflag_t hangUp;
};

void PrintTo(const FramingCase& row, std::ostream* out) {
  *out << row.name;
}

class LineSettings : public testing::TestWithParam<FramingCase> {};

TEST_P(LineSettings, GiveEightDataBitsOddParityAndKeepTheStopBits) {
  const FramingCase& c = GetParam();
  termios device = CookedTerminal();
  device.c_cflag |= c.dataBits | c.parity | c.stopBits | c.hangUp;

  const std::optional<termios> line = ConverterLineSettings(device);
  ASSERT_TRUE(line.has_value());

  EXPECT_EQ(line->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line->c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
  EXPECT_EQ(line->c_cflag & CSTOPB, c.stopBits);
  EXPECT_EQ(line->c_cflag & HUPCL, c.hangUp);
  EXPECT_EQ(line->c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
}

TEST_P(LineSettings, GiveARawLineAt38400WithAHalfSecondReadTimeOut) {
  const FramingCase& c = GetParam();
  termios device = CookedTerminal();
  device.c_cflag |= c.dataBits | c.parity | c.stopBits | c.hangUp;

  const std::optional<termios> line = ConverterLineSettings(device);
  ASSERT_TRUE(line.has_value());

  EXPECT_EQ(cfgetispeed(&*line), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetospeed(&*line), static_cast<speed_t>(B38400));
  EXPECT_EQ(line->c_cc[VMIN], 0);
  EXPECT_EQ(line->c_cc[VTIME], 5);
  EXPECT_EQ(line->c_lflag & (ICANON | ISIG | ECHO | ECHOE | IEXTEN), 0u);
  EXPECT_EQ(line->c_oflag & OPOST, 0u);
  // Parity is generated, not checked; no byte is altered on the way in, and
  // a break is no byte at all.
  EXPECT_EQ(line->c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON),
            static_cast<tcflag_t>(IGNBRK));
}

// What an earlier program may have left on a device that usb-serial keeps
// between opens: parity checking, software and hardware flow control, mark
// parity, breaks read as bytes, and the rest of a terminal's input handling.
termios EveryStrayFlag() {
  termios t = CookedTerminal();
  t.c_iflag = INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY | IMAXBEL | BRKINT | INLCR |
              IGNCR | ICRNL;
  t.c_cflag |= CS7 | PARENB | CMSPAR | CRTSCTS;
  return t;
}

TEST(StrayLineSettings, NoneReachesTheConvertersLine) {
  const std::optional<termios> line = ConverterLineSettings(EveryStrayFlag());
  ASSERT_TRUE(line.has_value());

  EXPECT_EQ(line->c_iflag, static_cast<tcflag_t>(IGNBRK));
  EXPECT_EQ(line->c_cflag & (CMSPAR | CRTSCTS), 0u);
  EXPECT_EQ(line->c_cflag & (CSIZE | PARENB | PARODD | CREAD | CLOCAL),
            static_cast<tcflag_t>(CS8 | PARENB | PARODD | CREAD | CLOCAL));
  EXPECT_EQ(line->c_lflag & (ICANON | ISIG | ECHO | ECHOE | IEXTEN), 0u);
  EXPECT_EQ(line->c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceFraming, LineSettings,
    testing::Values(FramingCase{"FiveDataBitsNoParityOneStopBit", CS5, 0, 0, 0},
                    FramingCase{"SevenDataBitsEvenParityTwoStopBits", CS7, PARENB, CSTOPB, 0},
                    FramingCase{"SixDataBitsOddParityHangUpOnClose", CS6, PARENB | PARODD, 0,
                                HUPCL},
                    FramingCase{"EightDataBitsNoParityTwoStopBitsHangUp", CS8, 0, CSTOPB, HUPCL}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

} // namespace
