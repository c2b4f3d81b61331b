#include "tests/support/qqwry_writer.h"

namespace ostrand::testing {

std::uint32_t Ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
         std::uint32_t(d);
}

std::string SampleDatabase() {
  // GBK: 中国 D6D0 B9FA, 北京 B1B1 BEA9, 电信 B5E7 D0C5, 美国 C3C0 B9FA, 谷歌 B9C8 B8E8.
  const std::string china = "\xD6\xD0\xB9\xFA";
  const std::string beijing = "\xB1\xB1\xBE\xA9";
  const std::string telecom = "\xB5\xE7\xD0\xC5";
  const std::string usa = "\xC3\xC0\xB9\xFA";
  const std::string google = "\xB9\xC8\xB8\xE8";
  QqwryWriter w;
  // Shared texts that the redirected records point at.
  const std::int32_t chinaBeijing = w.Text(china + beijing);
  w.Text(telecom);
  const std::int32_t usaText = w.Text(usa);

  // 0.0.0.0 - 0.255.255.255: direct texts.
  w.Range(Ip(0, 0, 0, 0), w.DirectRecord(Ip(0, 255, 255, 255), "IANA", "reserved"));
  // 1.0.0.0 - 1.0.0.255: mode 1 to "中国北京" + "电信".
  const std::int32_t r1 = w.RecordStart(Ip(1, 0, 0, 255));
  w.Redirect(0x01, chinaBeijing);
  w.Range(Ip(1, 0, 0, 0), r1);
  // gap 1.0.1.0 - 1.0.1.255
  // 1.0.2.0 - 1.0.3.255: mode 2 to "美国", area stored after the redirect.
  const std::int32_t r2 = w.RecordStart(Ip(1, 0, 3, 255));
  w.Redirect(0x02, usaText);
  w.Text(google);
  w.Range(Ip(1, 0, 2, 0), r2);
  // 8.8.8.0 - 8.8.8.255: country only, placeholder area.
  w.Range(Ip(8, 8, 8, 0), w.DirectRecord(Ip(8, 8, 8, 255), usa, " CZ88.NET"));
  // gap up to 200.0.0.0
  // 200.0.0.0 - 255.255.255.255: the last record.
  w.Range(Ip(200, 0, 0, 0), w.DirectRecord(Ip(255, 255, 255, 255), "last", "range"));
  return w.Finish();
}

}  // namespace ostrand::testing
