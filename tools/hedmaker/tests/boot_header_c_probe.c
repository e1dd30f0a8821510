/* Built as C (gnu11), the language of the target's NAND layer and tools. */
#include <string.h>

#include "hal_nand_boot_header.h"

#if !defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L
#error "the boot header must build as C11"
#endif

_Static_assert(sizeof(NandProfileHeader_st) == HAL_NAND_BOOT_HEADER_SIZE, "record size in C");

uint32_t c_probe_signature_word(void) {
    return HAL_NAND_BOOT_HEADER_SIGNATURE_WORD;
}
uint32_t c_probe_end_signature_word(void) {
    return HAL_NAND_BOOT_HEADER_END_SIGNATURE_WORD;
}

/* Fills a record through its named fields, as the target code will. */
void c_probe_fill(NandProfileHeader_st* h) {
    memset(h, 0, sizeof *h);
    memcpy(h->Signature, HAL_NAND_BOOT_HEADER_SIGNATURE, 4);
    memcpy(h->EndSignature, HAL_NAND_BOOT_HEADER_END_SIGNATURE, 4);
    h->BlockNum = 0x0800;
    h->NAND_Boot_Config = 0x21;
    h->SaveParameterStartBlock = 8;
    h->PreRegisters[63] = 0xA5A5A5A5u;
    h->mapPageTableLoader[127] = 0x1234;
    h->CheckSum = hal_nand_boot_header_checksum(h);
}
