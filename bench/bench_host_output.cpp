// The host's output road alone, as `corvala-host` prints what an object sends to a patch
// receiver: the typed dispatch to the receiver's hub, the delivery's record, the
// listeners and the dated line, written into a stream that throws it away. Deliveries
// per second, for a message of one integer and for a list of four numbers.
#include "Platform/Max/host_runtime.h"
#include "Targets/Host/HostOutput.h"

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

namespace {

class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_ReceiverDeliveries(benchmark::State& state) {
    const int atoms = int(state.range(0));
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    t_object* receive = host_receive::make(gensym("synth"));
    {
        DiscardBuffer discard;
        std::ostream out(&discard);
        corvala_host::OutputPrinter printer(out);
        void* hub = gensym("synth")->s_thing.load();
        t_symbol* selector = gensym(atoms == 1 ? "int" : "list");
        t_atom message[4];
        t_atom_long k = 0;
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) {
                message[0] = host_atom::make_long(k++);
                for (int j = 1; j < atoms; ++j)
                    message[j] = host_atom::make_float(0.25 * j);
                object_method_typed(hub, selector, atoms, message, nullptr);
            }
        }
        state.SetItemsProcessed(state.iterations() * 1000);
    }
    object_free(receive);
    host_runtime::stop();
}
BENCHMARK(BM_ReceiverDeliveries)->Arg(1)->Arg(4);

} // namespace
