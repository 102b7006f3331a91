#include "test_driver.h"

#include <cstdarg>
#include <cstring>

namespace qartotest {
namespace {

int startup(void *driver_record) {
    ++driver().startups;
    driver().startup_record = driver_record;
    return 0;
}

int device_clear(void *, int32_t) {
    ++driver().dcl_calls;
    return 0;
}

const qarto_tree_node cls_node = {"CLS\0", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, -1};
const qarto_tree_node idn_node = {"IDN\0", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, -1};
const QARTO_TREE_LEVEL_TYPE(2) common_level = {1, 2, -1, {&cls_node, &idn_node}};

const qarto_tree_node volt_node = {"VOLT\0AGE\0", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, -1};
const QARTO_TREE_LEVEL_TYPE(1) meas_level = {3, 1, 0, {&volt_node}};
const qarto_tree_node meas_node = {"MEAS\0URE\0", reinterpret_cast<const qarto_tree_level *>(&meas_level), nullptr,
                                   nullptr, 0, nullptr, nullptr, 0, nullptr, 0, -1};
const QARTO_TREE_LEVEL_TYPE(1) root_level = {7, 1, -1, {&meas_node}};

}  // namespace

const qarto_description test_description = {0, "A.01.00", "T1000", 256, {}, "TEST", {}, nullptr, 1, {}, {1, 1},
                                             "1999.0"};

const qarto_status_row test_status_table[] = {
    {4, 0, 0},   // row 0 is never read
    {0, 1, 7},   // power on
    {3, -221, 0},
    {1, 3, 0},   // OPER bit 0 set
    {2, 3, 0},   // and cleared
};

const qarto_tree_level *const test_root = reinterpret_cast<const qarto_tree_level *>(&root_level);
const qarto_tree_level *const test_common = reinterpret_cast<const qarto_tree_level *>(&common_level);

TestDriver &driver() {
    static TestDriver d;
    return d;
}

std::vector<int> TestDriver::codes() const {
    std::vector<int> out;
    for (const Request &r : requests) out.push_back(r.code);
    return out;
}

int test_header_fn(int code, void *answer, ...) {
    TestDriver &d = driver();
    Request r{code, {}, nullptr};
    va_list ap;
    va_start(ap, answer);
    if (code == QARTO_REQ_RECORD_BYTES || code == QARTO_REQ_CARDSET || code == QARTO_REQ_CARDSET2) {
        for (int &a : r.args) a = va_arg(ap, int);
        if (code != QARTO_REQ_RECORD_BYTES) r.driver_record = va_arg(ap, void *);
    }
    va_end(ap);
    d.requests.push_back(r);
    if (d.refused.count(code)) return 1;
    auto put = [&](auto value) { std::memcpy(answer, &value, sizeof value); };
    switch (code) {
    case QARTO_REQ_PARSE_BYTES: put(d.parse_bytes); break;
    case QARTO_REQ_REGISTERS: put(d.registers); break;
    case QARTO_REQ_STATUS_TABLE: put(test_status_table); break;
    case QARTO_REQ_STARTUP: put(&startup); break;
    case QARTO_REQ_RECORD_BYTES: put(r.args[2] == 1 ? d.record_bytes : 0); break;
    case QARTO_REQ_TREE_ROOT: put(test_root); break;
    case QARTO_REQ_COMMON_LEVEL: put(test_common); break;
    case QARTO_REQ_DCL_CALLBACK: put(&device_clear); break;
    case QARTO_REQ_DCL_ARGUMENT: put(int32_t{77}); break;
    case QARTO_REQ_DESCRIPTION: put(&test_description); break;
    case QARTO_REQ_HAS_CARDSET2: break;
    case QARTO_REQ_CARDSET:
    case QARTO_REQ_CARDSET2: {
        qarto_cardset_answer a{d.accept, 0, 0};
        std::memcpy(answer, &a, sizeof a);
        break;
    }
    default: return 1;
    }
    auto it = d.results.find(code);
    return it == d.results.end() ? 0 : it->second;
}

}  // namespace qartotest
