  10 LOMEM 6670
  20 POKE5920,14:POKE5921,26
  30 POKE33,239:POKE34,25
  40 DATA243,62,80,50,3,0,211,2,251,62,0,247,7,0,201,-1
  50 READ A:IF A<0 THEN GOTO60:ELSE POKE6639+N,A:N=N+1:GOTO50
  60 CLS:PRINTAT1,8:"Relatív koordináta":PRINTAT6,10:"By Kókai László":PRINTAT8,8:"Laci's Soft Studio":SOUND PITCH3909,DURATION15
  70 PRINT:PRINT"A rutin a legutoljára kigyújtott ponttól húz egyenest úgy,hogy a legutóbbi pont koordinátájához hozzáadja vagy kivonja a megfe- lelő értékeket."
  80 PRINT:PRINT:PRINT"A rutin használata:":PRINT"EXT 0,0,Y koordináta relatív el-tolási mértéke,X koordináta re- latív eltolási mértéke ":PRINTAT23,6:"Használd egészséggel!":PRINTAT21,0:CHR$(14);:END
AUTOSTART
