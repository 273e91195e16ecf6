; Embers Rondo sample, the interlude "Afterglow": a DOS program, which the
; launcher runs in DOSBox. Draws the fire of part6a in VGA mode 12h (640x480,
; 16 colours), its title above it, lets the embers glow for a few seconds by
; turning their colours round, and goes back to text mode. A key ends it
; early. Assembled with nasm as a .COM.

bits 16
cpu 186
org 100h

COLS     equ 40         ; the picture: 40 x 30 characters,
ROWS     equ 30         ; each a 16 x 16 block of its colour
LINE     equ 80         ; bytes of a row of pixels in one plane
SHOW     equ 91         ; BIOS clock ticks (18.2 a second) it stays
STEP     equ 3          ; ticks between two turns of the colours
BUF_SIZE equ 4096
GC       equ 3CEh       ; the VGA's graphics controller

start:  mov ax, 3D00h           ; read part6a
        mov dx, dataname
        int 21h
        jc missing
        mov bx, ax
        mov ah, 3Fh
        mov cx, BUF_SIZE
        mov dx, buf
        int 21h
        jc missing
        mov [buf_end], ax
        add word [buf_end], buf
        mov ah, 3Eh
        int 21h

; Its first line is the title; the picture follows, a line a row, '0'-'9'
; and 'A'-'F' colours, anything else black. Short rows end in black.
        mov si, buf
        mov di, title
.title: call next
        jc .named
        cmp al, 10
        je .named
        cmp al, 13
        je .title
        cmp di, title + 78
        jae .title
        stosb
        jmp .title
.named: mov byte [di], 0
        mov di, grid
        mov bp, ROWS
.row:   mov cx, COLS
.cell:  call next
        jc .dark
        cmp al, 10
        je .short
        call colour
        stosb
        loop .cell
.skip:  call next                ; the rest of the line
        jc .rowend
        cmp al, 10
        jne .skip
        jmp .rowend
.short: dec si                   ; the line feed ends the row after its blacks
.dark:  xor al, al
        rep stosb
        call next
.rowend:
        dec bp
        jnz .row

        mov ax, 0012h           ; 640 x 480, 16 colours
        int 10h
        mov dx, GC              ; write mode 2: a byte written is the colour
        mov ax, 0205h           ; of the eight pixels it covers
        out dx, ax
        mov ax, 0FF08h          ; all eight of them
        out dx, ax
        push 0A000h
        pop es
        xor di, di
        xor dx, dx              ; the row of pixels
.pixrow:
        mov ax, dx
        shr ax, 4
        mov bl, COLS
        mul bl
        mov si, grid
        add si, ax
        mov cx, COLS
.block: lodsb
        stosb
        stosb
        loop .block
        inc dx
        cmp dx, ROWS * 16
        jb .pixrow
        mov dx, GC              ; the BIOS writes text in write mode 0
        mov ax, 0005h
        out dx, ax
        push ds
        pop es

        mov si, title           ; the title, centred on the top row
        mov cx, 0
.len:   cmp byte [si], 0
        je .place
        inc si
        inc cx
        jmp .len
.place: mov dx, 80
        sub dx, cx
        shr dx, 1
        mov ah, 02h
        xor bh, bh
        int 10h
        mov si, title
.put:   lodsb
        test al, al
        jz .glow
        mov ah, 0Eh
        mov bx, 000Fh           ; white, which stays still
        int 10h
        jmp .put

.glow:  xor ah, ah              ; the clock at the start
        int 1Ah
        mov [t0], dx
.wait:  sti
        hlt
        mov ah, 01h             ; a key ends it early
        int 16h
        jnz .key
        xor ah, ah
        int 1Ah
        mov ax, dx
        sub ax, [t0]
        cmp ax, SHOW
        jae .done
        xor dx, dx              ; the colours' turn, 0-2
        mov bx, STEP
        div bx
        xor dx, dx
        mov bx, 3
        div bx
        cmp dl, [turn]
        je .wait
        mov [turn], dl
        call turncolours
        jmp .wait
.key:   xor ah, ah
        int 16h
.done:  mov ax, 0003h           ; text mode, its colours as they were
        int 10h
        mov ax, 4C00h
        int 21h

missing:
        mov ah, 09h
        mov dx, nodata
        int 21h
        mov ax, 4C01h
        int 21h

; The next byte of the file in AL, from SI; carry set at its end.
next:   cmp si, [buf_end]
        jae .end
        lodsb
        clc
        ret
.end:   stc
        ret

; The colour of picture character AL, in AL.
colour: cmp al, '0'
        jb .black
        cmp al, '9'
        jbe .digit
        and al, 0DFh
        cmp al, 'A'
        jb .black
        cmp al, 'F'
        ja .black
        sub al, 'A' - 10
        ret
.digit: sub al, '0'
        ret
.black: xor al, al
        ret

; The embers' three colours, red, light red and yellow, each shown as the
; one [turn] further along.
turncolours:
        xor si, si
.one:   mov ax, si
        add al, [turn]
        cmp al, 3
        jb .fits
        sub al, 3
.fits:  mov bx, ax
        mov bh, [shades + bx]
        mov bl, [embers + si]
        mov ax, 1000h           ; palette register BL shows colour BH
        int 10h
        inc si
        cmp si, 3
        jb .one
        ret

dataname db 'PART6A', 0
nodata  db 'Embers Rondo: part6a is missing.', 13, 10, '$'
embers  db 4, 12, 14
shades  db 04h, 3Ch, 3Eh        ; red, light red, yellow
turn    db 0FFh                 ; none yet

section .bss
buf_end resw 1
t0      resw 1
title   resb 80
grid    resb COLS * ROWS
buf     resb BUF_SIZE
