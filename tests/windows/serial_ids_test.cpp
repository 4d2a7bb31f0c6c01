// The vendor ID in SetupAPI instance identifiers, over identifiers as Windows reports them.
#include <gtest/gtest.h>

#include "platform/windows/serial_instance_id.h"

namespace velmora::win {
namespace {

struct IdCase {
  const wchar_t* id;
  std::optional<std::uint16_t> vendor;
};

class SerialIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(SerialIds, VendorFromInstanceId) {
  EXPECT_EQ(vendor_id_from_instance_id(GetParam().id), GetParam().vendor) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(Table, SerialIds, ::testing::Values(
    IdCase{L"USB\\VID_2E8A&PID_000A\\E660583883265F2D", 0x2E8A},
    IdCase{L"USB\\VID_239A&PID_80F4&MI_00\\7&2A4B1F5E&0&0000", 0x239A},  // one interface of a composite device
    IdCase{L"USB\\VID_10C4&PID_EA60\\0001", 0x10C4},
    IdCase{L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403},
    IdCase{L"usb\\vid_2e8a&pid_000a\\1", std::nullopt},  // the field name is upper case
    IdCase{L"ACPI\\PNP0501\\1", std::nullopt},
    IdCase{L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&223B\\8&1", std::nullopt},
    IdCase{L"USB\\VID_2E8\\X", std::nullopt},     // three digits
    IdCase{L"USB\\VID_2E8AB&PID_1\\X", std::nullopt},  // five digits
    IdCase{L"USB\\VID_GHIJ&PID_0001\\X", std::nullopt},
    IdCase{L"ROOT\\XVID_1234\\0000", std::nullopt},  // not a field of its own
    IdCase{L"", std::nullopt}));

}  // namespace
}  // namespace velmora::win
