   1 SET CHARACTER 210,255,255,255,255,255,255,255,255,255,255
   2 PRINT CHR$(210)
   5 GRAPHICS 4:SET PALETTE 84,85,100,84:SET BORDER 84  
   6 SET PAPER 2                     
   7 SET INK 3         
  20 PRINT AT 5,1:"\xd2                              \xd2"
  21 SET INK 1
  30 PRINT AT 6,1:"                                "
  40 PRINT AT 7,1:"                                "
  50 PRINT AT 8,1:"\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2"
  60 PRINT AT 9,1:"                                "
  70 PRINT AT10,1:"\xd2   \xd2 \xd2 \xd2\xd2  \xd2\xd2 \xd2\xd2\xd2 \xd2\xd2\xd2 \xd2\xd2\xd2 \xd2   \xd2"
  80 PRINT AT11,1:"\xd2   \xd2 \xd2 \xd2 \xd2 \xd2  \xd2 \xd2  \xd2  \xd2 \xd2 \xd2\xd2  \xd2"
  90 PRINT AT12,1:"\xd2   \xd2 \xd2 \xd2 \xd2 \xd2\xd2 \xd2 \xd2  \xd2  \xd2 \xd2 \xd2 \xd2 \xd2"
 100 PRINT AT13,1:" \xd2 \xd2  \xd2 \xd2 \xd2 \xd2  \xd2 \xd2  \xd2  \xd2 \xd2 \xd2  \xd2\xd2"
 110 PRINT AT14,1:"  \xd2   \xd2 \xd2\xd2  \xd2\xd2 \xd2\xd2\xd2  \xd2  \xd2\xd2\xd2 \xd2   \xd2"
 120 PRINT AT15,1:"                                "
 130 PRINT AT16,1:"     ELEKTRONIKAI  VÁLLALAT     "
 140 PRINT AT17,1:"\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2\xd2" 
 150 PRINT AT18,1:"                                "
 160 PRINT AT19,1:"                                "
 161 SET INK 3                 
 170 PRINT AT20,1:"\xd2                              \xd2"
 180 DATA 3652,3652,3598,3431,3431,3598,3652,3652,3431,3431,3503,3431,3431,3349,3349,3099,3099,3349,3431,3431,3349,3349,3099,3099,3208,3652,3305,3598,3503,3431,3431,3598,3652,3305,3652,3503,3431,3431,3503,3349,3208,3099,3099,3349,3431,3503,3349,3208
 190 DATA 3099,3099,3208,4095,4095,4095
 199 RESTORE
 200 FOR I=1 TO  53:READ K
 210 FOR P=10 TO 1 STEP-.9:SOUND;PITCHK,DURATION 3,VOLUME P*9:NEXT P
 220 NEXT I      
 230 GOTO 199           
9999 GET:GRAPHICS2:LIST
