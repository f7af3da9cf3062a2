// A run of the host layer in simulated time with the class "corvala~" registered; the
// objects a test makes are freed after it.
#pragma once

#include "Platform/HostFixture.h"
#include "Platform/TempDir.h"
#include "Targets/Max/Corvala_Max.h"
#include "Targets/Max/corvala_max.h"

#include <string>
#include <vector>

class CorvalaHost : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ext_main();
    }
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            object_free(*it);
        made_.clear();
        HostTest::TearDown();
    }

    t_corvala* make(const std::string& args = "") {
        std::vector<t_atom> a = host_atom::parse(args);
        auto* x = static_cast<t_corvala*>(object_new(
            gensym("box"), gensym("corvala~"), long(a.size()), a.empty() ? nullptr : a.data()));
        if (x) made_.push_back(x);
        return x;
    }
    void free(t_corvala* x) {
        made_.erase(std::remove(made_.begin(), made_.end(), x), made_.end());
        object_free(x);
    }
    static t_object* ob(t_corvala* x) { return &x->header.z_ob; }

    bool error_contains(const std::string& part) const { return reports::mentions(errors(), part); }

    std::vector<t_corvala*> made_;
};
