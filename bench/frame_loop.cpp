// molt_bench_frame_loop: the reference for the offline decoder's speed, the
// least a program that reads every frame of a capture can do: each packet
// through libpcap, every byte of it summed, and one short line written for
// it (its number, length and sum).
//
//   molt_bench_frame_loop CAPTURE
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: molt_bench_frame_loop CAPTURE\n", stderr);
        return 2;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* capture = pcap_open_offline(argv[1], errbuf);
    if (capture == nullptr) {
        std::fprintf(stderr, "molt_bench_frame_loop: %s: %s\n", argv[1], errbuf);
        return 2;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    unsigned long number = 0;
    while (pcap_next_ex(capture, &header, &bytes) == 1) {
        unsigned sum = 0;
        for (uint32_t i = 0; i < header->caplen; ++i) sum += bytes[i];
        std::printf("%lu %u %u\n", ++number, header->caplen, sum);
    }
    pcap_close(capture);
    return 0;
}
